// Handlers of the tables that view testing: sessions in progress, results,
// item analysis and the summary of a class; closing a session by the
// administrator and the item analysis itself.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/Answers.h"
#include "core/Text.h"
#include "records/JsonRows.h"
#include "server/commands/AdminCommands.h"
#include "server/commands/AdminCommandsFilter.h"
#include "server/commands/ResultCommands.h"
#include "server/sessions/BaseCache.h"
#include "server/sessions/SessionLocks.h"
#include "server/sessions/SessionPaths.h"
#include "server/sessions/Grading.h"
#include "server/sessions/SessionAnswers.h"
#include "server/sessions/Sessions.h"

namespace fs = std::filesystem;

namespace {

const std::string kFilterRefused = "условие отбора не распознано";

const char* kResultColumns =
    "id, id as num, user_name, group_name, test_name, ball, maxball, result, timecount, id_session, "
    "created as test_date,info";
const char* kAnalysColumns =
    "id, user_name, group_name, test_name, ball, maxball, result, timecount, id_session, created as test_date";

// "SELECT columns FROM results" with the parsed filter rebuilt behind it.
std::string resultsStatement(const char* columns, const ResultFilter& filter, SqlParams& params) {
  std::string sql = std::string("SELECT ") + columns + " FROM results";
  if (!filter.conditions.empty()) sql += " WHERE 1=1" + conditionSql(filter.conditions, "", params);
  sql += filter.byUserName ? " ORDER BY user_name COLLATE NAMES" : " ORDER BY id DESC";
  if (filter.firstFifty) sql += " LIMIT 50";
  return sql;
}

// The summary of a class: one row per pupil with a result in the class, one
// column per test with the score of one result in the period, and the sum.
std::string summaryStatement(const std::vector<ResultCondition>& period, const std::vector<std::int64_t>& tests,
                             std::int64_t group, SqlParams& params) {
  std::string inner =
      "SELECT MIN(res.id) as id, MIN(res.id) as num, res.id_group as id_group, res.id_user as id_user, "
      "res.user_name as user_name, res.group_name as group_name";
  std::string subjects;
  std::string sum;
  for (std::size_t k = 1; k <= tests.size(); ++k) {
    const std::string subj = "subj" + std::to_string(k);
    inner += ", (SELECT results.ball FROM results WHERE 1=1" + conditionSql(period, "results.", params) +
             " AND results.id_user=res.id_user AND results.id_group=res.id_group AND results.id_test=? "
             "LIMIT 1) AS " + subj;
    params.emplace_back(std::in_place_type<std::int64_t>, tests[k - 1]);
    subjects += ", " + subj;
    sum += (k > 1 ? "+" : "") + ("iif(" + subj + " IS NULL, 0, " + subj + ")");
  }
  inner += " FROM results AS res WHERE res.id_group=? "
           "GROUP BY res.user_name, res.group_name, res.id_group, res.id_user";
  params.emplace_back(std::in_place_type<std::int64_t>, group);
  // SQLite cannot name a column of the same select list, so the sum reads
  // the subject columns from the grouped rows. With no test the sum is
  // empty, which the store rejects: there is nothing to summarise.
  return "SELECT id, num, id_group, id_user, user_name, group_name" + subjects + ", (" + sum +
         ") as summa FROM (" + inner + ") ORDER BY user_name COLLATE NAMES";
}

}  // namespace

void closeSession(ServerContext& ctx, std::int32_t n) {
  if (!ctx.db) throw std::runtime_error("the server's database is not open");
  TUserAnswer sheet;
  if (loadAnswers(ctx, n, sheet, AnswerFile::Saved) && !sheet.answers.empty()) {
    // The saved sheet comes back in test order, as grading wants it.
    sheet.id_testing = n;
    // Grading stores the result row and ends the session in one
    // transaction of its own; its message is for the pupil, not used here.
    std::string message;
    std::string page;
    gradeSession(ctx, sheet, message, page);
  }
  {
    // Waits for a grading of the same session in progress, which may
    // already have ended it.
    SessionLock lock(n);
    deleteSession(ctx, n);
  }
  const std::string personalTest = clientTestPath(ctx, n);
  BaseCache::clientTests().forget(personalTest);
  std::error_code ec;
  fs::remove(personalTest, ec);
}

std::string analyseResults(ServerContext& ctx, const std::string& sql, const SqlParams& params) {
  const Rows rows = queryRows(ctx, sql, params);
  TAnalysArr entries;
  for (int i = 0; i < rows.count(); ++i) {
    std::int32_t session = -1;
    if (!lumora::ParseInt32(rows.value(i, "id_session"), session)) session = -1;
    TUserAnswer sheet;
    if (!loadAnswers(ctx, session, sheet, AnswerFile::Results)) continue;
    for (const TAnswer& answer : sheet.answers) {
      auto it = std::find_if(entries.begin(), entries.end(),
                             [&](const TAnalysBase& e) { return e.id_file == answer.id_file; });
      if (it == entries.end()) {
        entries.push_back({answer.id_file, answer.user_ball, answer.max_ball});
      } else {
        it->right += answer.user_ball;
        it->count += answer.max_ball;
      }
    }
  }
  return AnalysToJson(entries);
}

namespace admin {

std::string handleSessions(ServerContext& ctx, const std::string& action, const std::string&, std::int64_t id) {
  CommandReply reply("sessions");
  if (action == "select") {
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("fio", "ФИО пользователя", 200);
    reply.column("name", "Группа/класс", 100);
    reply.column("subj", "Тест", 200);
    reply.column("test_date", "Дата", 130);
    reply.column("info", "IP адрес", 130);
    reply.payload = queryText(
        ctx,
        "SELECT ses.id, ses.created as test_date, ses.info, "
        "(SELECT fio FROM users WHERE users.id=ses.id_user) AS fio, "
        "(SELECT name FROM users,groups WHERE users.id_group=groups.id AND users.id=ses.id_user) as name, "
        "(SELECT subject FROM tests WHERE tests.id=ses.id_test) as subj "
        "FROM sessions ses ORDER BY ses.id DESC");
  } else if (action == "delete") {
    reply.info.dType = "message";
    // Session numbers are 32-bit; no session bears a larger one.
    if (id >= std::numeric_limits<std::int32_t>::min() && id <= std::numeric_limits<std::int32_t>::max())
      closeSession(ctx, static_cast<std::int32_t>(id));
    reply.info.data = "OK";
  }
  return reply.text();
}

std::string handleResults(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t) {
  CommandReply reply("results");
  if (action == "select") {
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("user_name", "ФИО пользователя", 200);
    reply.column("group_name", "Группа/класс", 100);
    reply.column("test_name", "Наименование теста", 200);
    reply.column("result", "Оценка", 50);
    reply.column("ball", "Балл", 50);
    reply.column("maxball", "Макс.", 50);
    reply.column("timecount", "Время", 60);
    reply.column("test_date", "Дата", 130);
    reply.column("info", "IP адрес", 130);
    ResultFilter filter;
    SqlParams params;
    reply.payload = parseResultFilter(data, filter)
                        ? queryText(ctx, resultsStatement(kResultColumns, filter, params), params)
                        : statementError(kFilterRefused);
  }
  return reply.text();
}

std::string handleAnalys(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t) {
  CommandReply reply("analys");
  if (action == "select") {
    reply.info.dType = "analysdata";
    ResultFilter filter;
    SqlParams params;
    // A refused filter selects nothing, as a failing statement would.
    reply.payload = parseResultFilter(data, filter)
                        ? analyseResults(ctx, resultsStatement(kAnalysColumns, filter, params), params)
                        : AnalysToJson({});
  }
  return reply.text();
}

std::string handleSvodn(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t id) {
  CommandReply reply("svodn");
  if (action == "getsubj") {
    reply.info.dType = "dblist";
    std::vector<ResultCondition> conditions;
    SqlParams params;
    if (!parseSubjectCondition(data, conditions)) {
      reply.payload = statementError(kFilterRefused);
    } else {
      const std::string sql = "SELECT MIN(tests.id) as id, tests.subject as name FROM results, tests "
                              "WHERE results.id_test=tests.id" +
                              conditionSql(conditions, "results.", params) +
                              " GROUP BY tests.subject COLLATE NAMES ORDER BY tests.subject COLLATE NAMES";
      reply.payload = queryText(ctx, sql, params);
    }
  } else if (action == "getdata") {  // id is the class
    reply.info.dType = "table";
    std::vector<ResultCondition> period;
    std::vector<std::int64_t> tests;
    const bool parsed = parseSummaryRequest(data, period, tests);
    reply.column("num", kNumCaption, 50);
    reply.column("user_name", "ФИО пользователя", 200);
    reply.column("group_name", "Группа", 100);
    for (std::size_t k = 1; k <= tests.size(); ++k)
      reply.column("subj" + std::to_string(k), "Предмет " + std::to_string(k), 100);
    reply.column("summa", "Всего", 100);
    SqlParams params;
    reply.payload = parsed ? queryText(ctx, summaryStatement(period, tests, id, params), params)
                           : statementError(kFilterRefused);
  }
  return reply.text();
}

}  // namespace admin
