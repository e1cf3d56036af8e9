// Record templates: the one way a client's record (JSON) becomes column
// names and bound values in a statement.
#include "server/store/RecordTemplate.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/Text.h"

namespace {

using namespace std::string_view_literals;

// The columns the administrator program and the test installation write;
// ids, soft-delete flags and base status are written by the server alone.
constexpr std::array kTestColumns = {"subject"sv, "time_limit"sv, "shuffle"sv, "show_questions"sv,
                                     "show_answers"sv, "enable"sv, "id_file"sv, "version"sv,
                                     "attempt_limit"sv};
constexpr std::array kTestRuleColumns = {"id_test"sv, "id_base"sv, "quest_count"sv, "ball"sv};
constexpr std::array kMarkRuleColumns = {"id_test"sv, "ball_from"sv, "ball_to"sv, "info"sv, "result"sv};
constexpr std::array kGroupColumns = {"name"sv};
constexpr std::array kUserColumns = {"fio"sv, "pass"sv, "id_group"sv};

bool bindMember(const nlohmann::json& value, SqlValue& bound) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      bound = lumora::Trim(value.get_ref<const std::string&>());
      return true;
    case nlohmann::json::value_t::number_integer:
      bound = value.get<std::int64_t>();
      return true;
    case nlohmann::json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
      bound = static_cast<std::int64_t>(v);
      return true;
    }
    case nlohmann::json::value_t::number_float: {
      const double v = value.get<double>();
      if (!std::isfinite(v)) return false;
      bound = v;
      return true;
    }
    case nlohmann::json::value_t::boolean:
      bound = std::int64_t{value.get<bool>() ? 1 : 0};
      return true;
    case nlohmann::json::value_t::null:
      bound = nullptr;
      return true;
    default:
      return false;  // a nested array or object is no column value
  }
}

}  // namespace

std::span<const std::string_view> writableColumns(std::string_view table) {
  if (table == "tests") return kTestColumns;
  if (table == "test_rules") return kTestRuleColumns;
  if (table == "mark_rules") return kMarkRuleColumns;
  if (table == "groups") return kGroupColumns;
  if (table == "users") return kUserColumns;
  return {};
}

bool fillRecordTemplate(std::string& templ, std::string_view table, std::string_view recordJson,
                        SqlParams& params) {
  const auto record = nlohmann::ordered_json::parse(recordJson, nullptr, false);
  if (!record.is_array() || record.empty() || !record[0].is_object() || record[0].empty()) return false;
  const auto allowed = writableColumns(table);

  std::string fields;
  std::string values;
  std::string assignments;
  SqlParams bound;
  for (const auto& [name, value] : record[0].items()) {
    // The name goes into the statement, so it must be one of ours exactly.
    bool known = false;
    for (std::string_view column : allowed) known = known || column == name;
    if (!known) return false;
    SqlValue v;
    if (!bindMember(value, v)) return false;
    const std::string_view sep = fields.empty() ? "" : ", ";
    fields.append(sep).append(name);
    values.append(sep).append("?");
    assignments.append(sep).append(name).append("=?");
    bound.push_back(std::move(v));
  }

  // Left to right, so the values land in the order of their "?" marks.
  std::string filled;
  SqlParams filledParams;
  std::size_t pos = 0;
  while (pos < templ.size()) {
    const std::size_t bar = templ.find('|', pos);
    if (bar == std::string::npos) {
      filled.append(templ, pos);
      break;
    }
    filled.append(templ, pos, bar - pos);
    const std::string_view rest = std::string_view(templ).substr(bar);
    if (rest.starts_with("|fields|")) {
      filled += fields;
      pos = bar + 8;
    } else if (rest.starts_with("|values|")) {
      filled += values;
      filledParams.insert(filledParams.end(), bound.begin(), bound.end());
      pos = bar + 8;
    } else if (rest.starts_with("|data|")) {
      filled += assignments;
      filledParams.insert(filledParams.end(), bound.begin(), bound.end());
      pos = bar + 6;
    } else {
      return false;  // a placeholder nobody fills
    }
  }
  templ = std::move(filled);
  params.insert(params.end(), filledParams.begin(), filledParams.end());
  return true;
}
