#pragma once
// The reply record of the command protocol: what kind of answer follows and,
// for lists, which columns to show. A reply is the record's one-line JSON,
// CR LF, then the payload.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct TColumnInfo {
  std::string field;      // member of a row object, or the pseudo-field "num"
  std::string capt;       // column caption
  std::int32_t width = 0; // column width in pixels
};

struct TDataInfo {
  std::string name;                  // table the reply is about
  std::string dType;                 // "table", "record", "message", "analysdata", "dblist" or empty
  std::vector<TColumnInfo> columns;  // in display order
  std::string data;                  // change status ("OK", "OK <id>", "ERROR"), or the payload line after readDataInfo
};

// Appends a column; returns its 0-based position.
std::int32_t addColumn(TDataInfo& record, std::string field, std::string capt, std::int32_t width);

// The record as compact one-line JSON.
std::string dataInfoToJson(const TDataInfo& record);

// Reads a reply: the record from its first line and, when the record's data
// is empty, the second line as data. False (record not replaced) when the
// first line is no reply record; never throws, whatever the reply holds.
bool readDataInfo(std::string_view reply, TDataInfo& record);

// A day number (days since 30 December 1899, the time as the fraction, with
// a decimal point) as "dd.MM.yyyy HH:mm:ss"; empty for an empty text.
// Throws std::invalid_argument for a text that is not such a number.
std::string dateText(std::string_view text);

}  // namespace lumora
