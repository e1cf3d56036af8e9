#pragma once
// The administration command protocol of \action.cmd: one handler per table,
// each answering with a reply record (one JSON line), CR LF and a payload.
//
// Request values never become SQL text: ids and filter values are bound as
// parameters, record members are checked against the table's writable
// columns, and the clauses the administrator program sends as data are parsed
// and rebuilt (AdminCommandsFilter.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "server/Database.h"
#include "server/ServerContext.h"

// Runs the command of table and action. Empty for an unknown table (the
// HTTP layer then sends its default body). Throws where the whole reply must
// become "ERROR": a failed insert that should return the new id, or a store
// that cannot be reached.
std::string dispatchCommand(ServerContext& ctx, const std::string& table, const std::string& action,
                            const std::string& data, std::int64_t id);

// The statement's answer text (row list, count, or the error text). Throws
// when there is no store or its connection cannot be opened.
std::string queryText(ServerContext& ctx, const std::string& sql, const SqlParams& params = {});
// "OK" when the statement's answer is an integer of 0 or more, else "ERROR"
// (also when the store throws).
std::string execStatus(ServerContext& ctx, const std::string& sql, const SqlParams& params = {});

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

// Deletes the test's mark rules and rules, and the test itself unless
// keepTest, in one transaction. True when everything was done.
bool removeTest(ServerContext& ctx, std::int64_t testId, bool keepTest);
// Deletes the rules that draw on the base, in every test, and its row in one
// transaction; after the commit its files under bases/ (id + ".jsc",
// id + ".packbase" and the picture folder id). idFile must be the row's
// decimal id_file; other texts remove no file. True when committed.
bool removeBase(ServerContext& ctx, const std::string& idFile);

// Closes a session as the administrator: a session with saved answers is
// graded as if submitted, then the session row goes and its personal test
// file with it. The saved answer sheet stays.
void closeSession(ServerContext& ctx, std::int32_t idSession);

// Item statistics of the graded sheets of the result rows the statement
// selects: one entry per base in order of first appearance, as a JSON array.
std::string analyseResults(ServerContext& ctx, const std::string& sql, const SqlParams& params = {});
