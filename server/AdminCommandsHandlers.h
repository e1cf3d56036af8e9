#pragma once
// The table handlers behind dispatchCommand and the reply they build. Each
// handler takes (action, data, id) and returns the whole reply text.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "records/DataInfo.h"
#include "server/ServerContext.h"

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

std::string handleBases(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleTests(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleTestRules(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleMarkRules(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleGroups(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleUsers(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleSessions(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleResults(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleAnalys(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleSvodn(ServerContext&, const std::string&, const std::string&, std::int64_t);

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
