/*
 * Splits a command reply into its record line and payload line and reads the record strictly, so a
 * reply of the wrong shape is refused as a whole. readDataInfo parses into a fresh record and
 * moves it over only on success. Each column must have a text field, a text caption and an integer
 * width. dataInfoToJson writes the record back as one line, and dateText turns day numbers from
 * payloads into display text, rejecting anything outside the writable range.
 */
#include "records/DataInfo.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/DateTime.h"
#include "core/Text.h"
#include "records/JsonFields.h"

namespace lumora {

using namespace jsonfields;

namespace {

// The line at pos (CR LF, CR or LF end it); pos moves past its end.
std::string_view nextLine(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
  pos = end;
  if (pos < text.size()) {
    // "ab\r\ncd" read from 0 returns "ab" with pos 4; "ab\rcd" returns "ab" with pos 3, since a
    // lone CR also ends a line.
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
    ++pos;
  }
  return text.substr(start, end - start);
}

bool readColumn(const nlohmann::json& json, TColumnInfo& column) {
  // A column without a width is no column of ours.
  return json.is_object() && TakeText(json, "field", column.field) &&
         TakeText(json, "capt", column.capt) && TakeInt32(json, "width", column.width);
}

bool readRecord(std::string_view line, TDataInfo& info) {
  const auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (!json.is_object()) return false;
  if (!TakeText(json, "name", info.name) || !TakeText(json, "dType", info.dType) ||
      !TakeText(json, "data", info.data))
    return false;
  const auto it = json.find("columns");
  // A missing or null "columns" leaves the list empty and still counts as a record; any other
  // non-array is refused.
  if (it == json.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& element : *it)
    if (!readColumn(element, info.columns.emplace_back())) return false;
  return true;
}

// Days from 30 December 1899 to 1 January 0001 and to 31 December 9999
// 23:59:59: the range a date can be written in.
constexpr double kFirstDay = -693593.0;
constexpr double kLastDay = 2958466.0;

}  // namespace

std::int32_t addColumn(TDataInfo& record, std::string field, std::string capt, std::int32_t width) {
  record.columns.push_back({std::move(field), std::move(capt), width});
  // The first column added to an empty record gets 0.
  return static_cast<std::int32_t>(record.columns.size() - 1);
}

std::string dataInfoToJson(const TDataInfo& record) {
  nlohmann::json columns = nlohmann::json::array();
  for (const auto& c : record.columns)
    columns.push_back({{"field", c.field}, {"capt", c.capt}, {"width", c.width}});
  const nlohmann::json json = {{"name", record.name},
                               {"dType", record.dType},
                               {"columns", std::move(columns)},
                               {"data", record.data}};
  return Dump(json);
}

bool readDataInfo(std::string_view reply, TDataInfo& record) {
  if (reply.empty()) return false;
  std::size_t pos = 0;
  const std::string_view first = nextLine(reply, pos);
  // A reply of one line has no payload, so second stays empty.
  const std::string_view second = pos < reply.size() ? nextLine(reply, pos) : std::string_view();

  bool ok = false;
  try {
    TDataInfo fresh;
    if (readRecord(first, fresh)) {
      record = std::move(fresh);
      ok = true;
    }
  } catch (const std::exception&) {
    // Only allocation can fail here; a reply we cannot hold is no reply.
    ok = false;
  }
  if (record.data.empty()) record.data = std::string(second);
  return ok;
}

std::string dateText(std::string_view text) {
  if (text.empty()) return {};
  const std::string trimmed = Trim(text);
  double day = 0;
  const char* begin = trimmed.data();
  const char* end = begin + trimmed.size();
  const auto [ptr, ec] = std::from_chars(begin, end, day, std::chars_format::general);
  // The whole trimmed text must be consumed: "45000,5" stops at the comma and throws, as does
  // "inf", which parses but is not finite. Blanks alone also throw, though an empty text returns
  // empty.
  if (trimmed.empty() || ec != std::errc() || ptr != end || !std::isfinite(day) ||
      day < kFirstDay || day >= kLastDay)
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid date and time");
  return DayNumberToText(day);
}

}  // namespace lumora
