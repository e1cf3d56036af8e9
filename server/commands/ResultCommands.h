#pragma once
// The result tables' handlers behind dispatchCommand: open sessions,
// results, item analysis and the summary, with what they share.
#include <cstdint>
#include <string>
#include <vector>

#include "server/store/Database.h"
#include "server/ServerContext.h"
#include "server/commands/AdminCommandsFilter.h"

namespace admin {

std::string handleSessions(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleResults(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleAnalys(ServerContext&, const std::string&, const std::string&, std::int64_t);
std::string handleSvodn(ServerContext&, const std::string&, const std::string&, std::int64_t);

}  // namespace admin

// Item statistics of the graded sheets of the result rows the statement
// selects: one entry per base in order of first appearance, as a JSON array.
std::string analyseResults(ServerContext& ctx, const std::string& sql, const SqlParams& params = {});

// How the item statistics mark a question that tells little.
inline constexpr const char* kItemTooEasy = "слишком лёгкий";
inline constexpr const char* kItemTooHard = "слишком трудный";
inline constexpr const char* kItemNegative = "отрицательная различительная способность";

// Per-question statistics of one test over the results that match the
// conditions (the newest 50 only when firstFifty), from their graded sheets
// and the installed bases: a row list for the grid, all values as text.
std::string itemStatistics(ServerContext& ctx, const std::vector<ResultCondition>& conditions, bool firstFifty,
                           std::int64_t idTest);
