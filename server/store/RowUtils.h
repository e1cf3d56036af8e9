#pragma once
// Reading query answers and escaping texts for them.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/store/Database.h"

// Runs sql through ParseSQL and parses the answer; an error text does not
// parse as an array (rowCount gives -1).
nlohmann::json selectRows(Database& db, const std::string& sql, const SqlParams& params = {});

// "\" -> "\\", "\"" -> "\\\"" (through the marker words "&pal;" and "&quot;",
// so those markers in the input come out as the escaped characters too).
std::string jsonEscape(std::string_view text);
// Line breaks -> "<br/>", "'" -> "&apos;", jsonEscape, "  " -> "&#160;&#160;".
std::string htmlEscape(std::string_view text);
