#pragma once
// server/commands: the administrator program's commands behind \action.cmd.
// AdminCommands dispatches by table; AdminCommandsCatalogue handles the
// catalogue tables; ResultCommands the sessions, results, analysis and
// summary; AdminCommandsFilter parses the result filters the program sends.
// Record templates are filled by store/RecordTemplate, removing tests and
// bases is install/Removal.
//
// The administration command protocol of \action.cmd: one handler per table,
// each answering with a reply record (one JSON line), CR LF and a payload.
//
// Request values never become SQL text: ids and filter values are bound as
// parameters, record members are checked against the table's writable
// columns, and the clauses the administrator program sends as data are parsed
// and rebuilt (AdminCommandsFilter.h).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "records/DataInfo.h"
#include "server/store/Database.h"
#include "server/store/RecordTemplate.h"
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
// The statement's rows; throws as queryText does.
Rows queryRows(ServerContext& ctx, const std::string& sql, const SqlParams& params = {});
// "OK" when the statement's answer is an integer of 0 or more, else "ERROR"
// (also when the store throws).
std::string execStatus(ServerContext& ctx, const std::string& sql, const SqlParams& params = {});

// What the table handlers share: the reply they build and the change
// patterns of the record tables.
namespace admin {


// Thrown where the whole reply becomes "ERROR".
struct CommandFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A reply record with its payload; name is set for every known table.
struct CommandReply {
  lumora::TDataInfo info;
  std::string payload;

  explicit CommandReply(std::string table) { info.name = std::move(table); }
  void column(std::string field, std::string caption, std::int32_t width) {
    lumora::addColumn(info, std::move(field), std::move(caption), width);
  }
  // The record's JSON line, CR LF, the payload.
  std::string text() const { return lumora::dataInfoToJson(info) + "\r\n" + payload; }
};

inline constexpr const char* kNumCaption = "№ п/п";

// "Ошибка выполнения запроса!" CR LF message: what a statement the store
// rejects answers, so a refused request looks like one to the client.
std::string statementError(const std::string& message);

using Handler = std::string (*)(ServerContext&, const std::string& action, const std::string& data,
                                std::int64_t id);


// The change patterns the record tables share. templ holds the record
// placeholders; trailing are bound after the record's values (the row id).
// Insert with id: "message", data "OK <new id>" when the store gives one;
// a record refused or a store failure throws CommandFailed.
void insertWithId(ServerContext& ctx, CommandReply& reply, std::string templ, const std::string& table,
                  const std::string& record);
// "message" with execStatus of the filled statement in data (or payload);
// a refused record gives "ERROR" there.
void recordStatusInData(ServerContext& ctx, CommandReply& reply, std::string templ, const std::string& table,
                        const std::string& record, const SqlParams& trailing);
void recordStatusInPayload(ServerContext& ctx, CommandReply& reply, std::string templ, const std::string& table,
                           const std::string& record, const SqlParams& trailing);

}  // namespace admin
