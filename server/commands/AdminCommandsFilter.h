#pragma once
// The clauses the administrator program sends as data for the results,
// analysis and summary commands, parsed against exactly what it sends and
// rebuilt with bound values. Keywords and column names are read without
// regard to letter case, as SQL reads them; anything else is refused.
//
//   results, analys:  " ORDER BY id DESC"
//                     " WHERE 1=1" { " AND " condition } " ORDER BY user_name"
//                     (either ORDER BY after either start)
//   svodn getsubj:    " WHERE " condition { " AND " condition }
//   svodn getdata:    that line, then one test id per line
//
// Conditions: created>= day number, created<= day number, id_test= id,
// id_group= id, id_user= id; each command accepts the ones it is sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/Database.h"

struct ResultCondition {
  std::string column;  // "created", "id_test", "id_group" or "id_user"
  std::string op;      // ">=", "<=" or "="
  SqlValue value;      // a day number (double) or an id (int64)
};

struct ResultFilter {
  std::vector<ResultCondition> conditions;
  bool byUserName = false;  // ORDER BY user_name, else ORDER BY id DESC
  // The first 50 rows only, as the plain list: no "WHERE" written in
  // capitals in the data. A filter in lower case keeps the limit.
  bool firstFifty = true;
};

bool parseResultFilter(std::string_view data, ResultFilter& filter);
// svodn "getsubj": class and period.
bool parseSubjectCondition(std::string_view data, std::vector<ResultCondition>& conditions);
// Which of a pupil's attempts at a test the summary counts.
enum class SummaryAttempt { Best, Last, First };

// svodn "getdata": the period line, then optionally a line "best", "last"
// or "first" (best when absent), then test ids (none is a valid parse).
bool parseSummaryRequest(std::string_view data, std::vector<ResultCondition>& conditions,
                         std::vector<std::int64_t>& testIds, SummaryAttempt& attempt);

// " AND <qualifier>column op ?" for each condition, values appended to params.
std::string conditionSql(const std::vector<ResultCondition>& conditions, std::string_view qualifier,
                         SqlParams& params);
