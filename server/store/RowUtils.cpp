/*
 * Turns query rows into the JSON the replies carry and escapes texts for embedding in them.
 * objectOf builds one row as an object keyed by column name and is shared by rowObject, with an
 * unordered object, and rowsToJson, with an ordered list. htmlEscape applies jsonEscape after its
 * own line-break and apostrophe replacements.
 */
#include "server/store/RowUtils.h"

#include "core/Text.h"

Rows selectRows(Database& db, const std::string& sql, const SqlParams& params) {
  return db.SelectRows(sql, params);
}

namespace {

template <class Json>
Json objectOf(const Rows& rows, std::size_t row) {
  Json object = Json::object();
  // An index past the last row gives an empty object rather than an error.
  if (row >= rows.values.size()) return object;
  // Stops at the shorter of the column list and the row, so a short row leaves its later columns
  // out.
  for (std::size_t i = 0; i < rows.columns.size() && i < rows.values[row].size(); ++i)
    object[rows.columns[i]] = rows.values[row][i];
  return object;
}

}  // namespace

nlohmann::json rowObject(const Rows& rows, std::size_t row) { return objectOf<nlohmann::json>(rows, row); }

std::string rowsToJson(const Rows& rows) {
  // Columns keep the statement's order, as the store's own replies do.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t r = 0; r < rows.values.size(); ++r) list.push_back(objectOf<nlohmann::ordered_json>(rows, r));
  // error_handler_t::replace makes invalid UTF-8 in a value come out replaced instead of throwing.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string jsonEscape(std::string_view text) {
  using lumora::ReplaceAll;
  // Through the marker words, so markers already in the text are escaped too.
  std::string out = ReplaceAll(std::string(text), "\\", "&pal;");
  out = ReplaceAll(std::move(out), "\"", "&quot;");
  out = ReplaceAll(std::move(out), "&pal;", "\\\\");
  return ReplaceAll(std::move(out), "&quot;", "\\\"");
}

std::string htmlEscape(std::string_view text) {
  using lumora::ReplaceAll;
  std::string out = ReplaceAll(std::string(text), "\r\n", "<br/>");
  for (const char* lineBreak : {"\r", "\f", "\v", "\n"}) out = ReplaceAll(std::move(out), lineBreak, "<br/>");
  out = ReplaceAll(std::move(out), "'", "&apos;");
  out = jsonEscape(out);
  return ReplaceAll(std::move(out), "  ", "&#160;&#160;");
}
