#pragma once
// Reading query rows and escaping texts for the replies.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/store/Database.h"

// The query's rows; a failed statement gives rows whose count() is -1.
Rows selectRows(Database& db, const std::string& sql, const SqlParams& params = {});
// One row as a JSON object of texts, for the records that read that form.
nlohmann::json rowObject(const Rows& rows, std::size_t row);
// Every row as the row list JSON the replies carry.
std::string rowsToJson(const Rows& rows);

// "\" -> "\\", "\"" -> "\\\"" (through the marker words "&pal;" and "&quot;",
// so those markers in the input come out as the escaped characters too).
std::string jsonEscape(std::string_view text);
// Line breaks -> "<br/>", "'" -> "&apos;", jsonEscape, "  " -> "&#160;&#160;".
std::string htmlEscape(std::string_view text);
