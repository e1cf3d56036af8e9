/*
 * Gives both JSON flavours the same row access by instantiating one template per routine for each
 * flavour. Every routine checks the shape first, so a discarded parse, a non-array or a missing
 * row gives -1 or empty instead of throwing.
 */
#include "records/JsonRows.h"

#include <limits>

#include "core/Text.h"
#include "records/JsonFields.h"

namespace lumora {
namespace {

template <class Json>
int countOf(const Json& rows) {
  if (!rows.is_array()) return -1;
  const auto n = rows.size();
  // A count above INT_MAX is clamped to INT_MAX rather than wrapping negative, which would read as
  // "no array".
  return n > static_cast<std::size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(n);
}

template <class Json>
std::string valueOf(const Json& rows, std::int64_t index, std::string_view field) {
  // The negative check comes first so that the unsigned cast cannot turn -1 into a huge index that
  // passes.
  if (!rows.is_array() || index < 0 || static_cast<std::uint64_t>(index) >= rows.size()) return {};
  const Json& row = rows[static_cast<std::size_t>(index)];
  if (!row.is_object()) return {};
  const auto it = row.find(std::string(field));
  if (it == row.end()) return {};
  if (it->is_string()) return Trim(it->template get_ref<const std::string&>());
  return Trim(jsonfields::Dump(*it));
}

template <class Json>
std::string fieldNamesOf(const Json& rows) {
  if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return {};
  std::string names;
  bool first = true;
  // With nlohmann::json the keys come out in sorted order; only ordered_json keeps the query's
  // column order.
  for (const auto& item : rows[0].items()) {
    if (!first) names += "\r\n";
    first = false;
    names += item.key();
  }
  return Trim(names);
}

}  // namespace

nlohmann::ordered_json parseRows(std::string_view text) {
  return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

int rowCount(const nlohmann::json& rows) { return countOf(rows); }
int rowCount(const nlohmann::ordered_json& rows) { return countOf(rows); }

std::string rowValue(const nlohmann::json& rows, std::int64_t index, std::string_view field) {
  return valueOf(rows, index, field);
}
std::string rowValue(const nlohmann::ordered_json& rows, std::int64_t index, std::string_view field) {
  return valueOf(rows, index, field);
}

std::string rowFieldNames(const nlohmann::json& rows) { return fieldNamesOf(rows); }
std::string rowFieldNames(const nlohmann::ordered_json& rows) { return fieldNamesOf(rows); }

}  // namespace lumora
