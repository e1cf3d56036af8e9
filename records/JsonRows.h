#pragma once
// Reading the row lists that SELECT answers are: a JSON array of objects,
// one per row, members named by the columns, values as text.
//
// Each routine takes either JSON flavour; parseRows gives the ordered one so
// that rowFieldNames lists the columns in the order the query gave them.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

// Parses an answer text; never throws. Text that is not JSON (a database
// error text, say) gives a discarded value, which is no array.
nlohmann::ordered_json parseRows(std::string_view text);

// Number of rows; -1 when rows is not an array.
int rowCount(const nlohmann::json& rows);
int rowCount(const nlohmann::ordered_json& rows);

// The field of row index, trimmed. Empty when the index is outside the list,
// the row is no object or has no such member; a value that is not a string
// gives its JSON text.
std::string rowValue(const nlohmann::json& rows, std::int64_t index, std::string_view field);
std::string rowValue(const nlohmann::ordered_json& rows, std::int64_t index, std::string_view field);

// Member names of row 0, one per line (CR LF between them), trimmed as a
// whole; empty when there is no row 0 or it is no object.
std::string rowFieldNames(const nlohmann::json& rows);
std::string rowFieldNames(const nlohmann::ordered_json& rows);

}  // namespace lumora
