#pragma once
// Record templates: statements whose columns come from a client's record.
// Record members are checked against the table's writable columns, and
// their values are bound, never written into the statement.
#include <span>
#include <string>
#include <string_view>

#include "server/store/Database.h"

// The columns a change of the table may write; empty for a table that is
// not changed through records.
std::span<const std::string_view> writableColumns(std::string_view table);

// Fills "|fields|" with "col1, col2", "|values|" with "?, ?" and "|data|"
// with "col1=?, col2=?" from the first object of the record array, appending
// its values to params once for every "|values|" or "|data|" in the order
// they appear. False, with templ and params unchanged, when the record is
// not an array whose first element is an object with members, when a member
// is not a writable column of table, or when a value is an array or object.
// Strings are trimmed; numbers, true/false (as 1/0) and null are bound as
// they are.
bool fillRecordTemplate(std::string& templ, std::string_view table, std::string_view recordJson,
                        SqlParams& params);
