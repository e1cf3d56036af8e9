// The command dispatcher and the statement helpers that every table
// handler shares.
#include "server/commands/AdminCommands.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/Text.h"
#include "server/store/CatalogueChanges.h"
#include "server/commands/AdminCommandsCatalogue.h"
#include "server/commands/ResultCommands.h"

namespace admin {

// Puts a fixed heading and a CR LF line break in front of the database's message.
std::string statementError(const std::string& message) {
  return "Ошибка выполнения запроса!\r\n" + message;
}

// The filled template must return the new row's id as text; text that is not a number throws
// CommandFailed, and an id of 0 or less leaves data unset.
void insertWithId(ServerContext& ctx, CommandReply& reply, std::string templ, const std::string& table,
                  const std::string& record) {
  reply.info.dType = "message";
  SqlParams params;
  if (!fillRecordTemplate(templ, table, record, params)) throw CommandFailed("record refused");
  const std::string answer = queryText(ctx, templ, params);
  std::int64_t newId = 0;
  if (!lumora::ParseInt64(answer, newId)) throw CommandFailed("insert failed");
  if (newId > 0) reply.info.data = "OK " + answer;
}

// Same steps as recordStatusInPayload, but the status goes into info.data; trailing parameters
// come after the record's own, so their placeholders must follow the record's in templ.
void recordStatusInData(ServerContext& ctx, CommandReply& reply, std::string templ, const std::string& table,
                        const std::string& record, const SqlParams& trailing) {
  reply.info.dType = "message";
  SqlParams params;
  if (!fillRecordTemplate(templ, table, record, params)) {
    reply.info.data = "ERROR";
    return;
  }
  params.insert(params.end(), trailing.begin(), trailing.end());
  reply.info.data = execStatus(ctx, templ, params);
}

// A record that fillRecordTemplate refuses answers "ERROR" without touching the database.
void recordStatusInPayload(ServerContext& ctx, CommandReply& reply, std::string templ, const std::string& table,
                           const std::string& record, const SqlParams& trailing) {
  reply.info.dType = "message";
  SqlParams params;
  if (!fillRecordTemplate(templ, table, record, params)) {
    reply.payload = "ERROR";
    return;
  }
  params.insert(params.end(), trailing.begin(), trailing.end());
  reply.payload = execStatus(ctx, templ, params);
}

}  // namespace admin

// Looks the table up by exact name; an unknown table returns an empty reply and notes no change.
std::string dispatchCommand(ServerContext& ctx, const std::string& table, const std::string& action,
                            const std::string& data, std::int64_t id) {
  static const std::pair<const char*, admin::Handler> kTables[] = {
      {"bases", admin::handleBases},       {"tests", admin::handleTests},
      {"test_rules", admin::handleTestRules}, {"mark_rules", admin::handleMarkRules},
      {"groups", admin::handleGroups},     {"users", admin::handleUsers},
      {"sessions", admin::handleSessions}, {"results", admin::handleResults},
      {"analys", admin::handleAnalys},     {"svodn", admin::handleSvodn},
  };
  for (const auto& [name, handler] : kTables)
    if (table == name) {
      // A handler that throws leaves this loop before the change note, so a failed write is not
      // announced.
      std::string reply = handler(ctx, action, data, id);
      // After a change the servers that share the store read their lists
      // again; reading actions change nothing.
      if (ctx.db && (action == "insert" || action == "update" || action == "delete")) {
        NoteCatalogueChange(*ctx.db);
      }
      return reply;
    }
  return {};
}

// Throws instead of returning empty text, so callers cannot mistake a closed database for an empty
// answer.
std::string queryText(ServerContext& ctx, const std::string& sql, const SqlParams& params) {
  if (!ctx.db) throw std::runtime_error("the server's database is not open");
  return ctx.db->ParseSQL(sql, params);
}

Rows queryRows(ServerContext& ctx, const std::string& sql, const SqlParams& params) {
  if (!ctx.db) throw std::runtime_error("the server's database is not open");
  return ctx.db->SelectRows(sql, params);
}

// "OK" only when the database answers a whole number of 0 or more; any exception, a closed
// database included, turns into "ERROR" instead of reaching the caller.
std::string execStatus(ServerContext& ctx, const std::string& sql, const SqlParams& params) {
  try {
    std::int64_t count = 0;
    return lumora::ParseInt64(queryText(ctx, sql, params), count) && count >= 0 ? "OK" : "ERROR";
  } catch (const std::exception&) {
    return "ERROR";
  }
}
