#pragma once
// The PostgreSQL dialect: how the server's statements, written once with "?"
// marks, reach libpq, and how its answers read back as SQLite's do. Private
// to store/ (and its tests); the rest of the server asks
// CreatePostgresDatabase() in Database.h.
#include <string>
#include <string_view>

namespace lumora::pg {

// The statement with its "?" marks numbered as $1, $2, ... (marks inside
// quotes and comments stay), and " RETURNING id" after an INSERT that has
// no RETURNING of its own, so that the new key comes back with the insert.
// count is set to the number of marks.
std::string TranslateStatement(std::string_view sql, bool insert, int& count);

// A value of a numeric column as the SQLite store writes it: integers as
// they are, fractions through the same shortest fixed form, booleans 1/0.
std::string NormaliseNumber(std::string_view text, unsigned type);

// The schema a new PostgreSQL database gets: the same tables and columns as
// empty.dbs, identity keys, the "names" collation and iif().
const char* Schema();

}  // namespace lumora::pg
