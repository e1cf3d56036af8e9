// Handlers of the tables that view testing: sessions in progress, results,
// item analysis and the summary of a class; closing a session by the
// administrator and the item analysis itself.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

#include "core/Answers.h"
#include "core/Text.h"
#include "records/JsonRows.h"
#include "server/commands/AdminCommands.h"
#include "server/commands/AdminCommandsFilter.h"
#include "server/commands/ItemStatistics.h"
#include "server/commands/ResultCommands.h"
#include "server/sessions/BaseCache.h"
#include "server/sessions/SessionLocks.h"
#include "server/sessions/SessionPaths.h"
#include "server/sessions/Grading.h"
#include "server/sessions/SessionAnswers.h"
#include "server/sessions/Sessions.h"

namespace fs = std::filesystem;

namespace {

// Reply text for a filter that parseResultFilter, parseSubjectCondition or parseSummaryRequest
// refuses; the results, items and summary handlers wrap it in statementError.
const std::string kFilterRefused = "условие отбора не распознано";

// "id as num" gives the grid's number column the result's own id; unlike kAnalysColumns this list
// also carries info, the client's address.
const char* kResultColumns =
    "id, id as num, user_name, group_name, test_name, ball, maxball, result, timecount, id_session, "
    "created as test_date,info";
const char* kAnalysColumns =
    "id, user_name, group_name, test_name, ball, maxball, result, timecount, id_session, created as test_date";

// "SELECT columns FROM results" with the parsed filter rebuilt behind it.
std::string resultsStatement(const char* columns, const ResultFilter& filter, SqlParams& params) {
  // "WHERE 1=1" lets conditionSql append every condition with a leading AND; conditionSql pushes
  // each condition's value into params in the order its placeholders appear, so params must be
  // empty or already match any earlier placeholders.
  std::string sql = std::string("SELECT ") + columns + " FROM results";
  if (!filter.conditions.empty()) sql += " WHERE 1=1" + conditionSql(filter.conditions, "", params);
  // LIMIT is applied after this order, so firstFifty keeps the newest 50 results, or the first 50
  // by name when byUserName is set.
  sql += filter.byUserName ? " ORDER BY user_name COLLATE NAMES" : " ORDER BY id DESC";
  if (filter.firstFifty) sql += " LIMIT 50";
  return sql;
}

// The order that puts the counted attempt first; ties go to the earlier
// result, so the same data always gives the same summary.
const char* attemptOrder(SummaryAttempt attempt) {
  // Best is handled after the switch, so any value not listed here also gets the best-score order.
  switch (attempt) {
    case SummaryAttempt::Last: return " ORDER BY results.created DESC, results.id DESC";
    case SummaryAttempt::First: return " ORDER BY results.created, results.id";
    case SummaryAttempt::Best: break;
  }
  // Best attempt: highest ball first, then the earliest created, then the lowest id.
  return " ORDER BY results.ball DESC, results.created, results.id";
}

// The summary of a class: one row per pupil with a result in the class, one
// column per test with the score of the chosen attempt in the period, and
// the sum.
std::string summaryStatement(const std::vector<ResultCondition>& period, const std::vector<std::int64_t>& tests,
                             SummaryAttempt attempt, std::int64_t group, SqlParams& params) {
  // The grouped row takes the smallest result id of the pupil in the class as both id and num.
  std::string inner =
      "SELECT MIN(res.id) as id, MIN(res.id) as num, res.id_group as id_group, res.id_user as id_user, "
      "res.user_name as user_name, res.group_name as group_name";
  std::string subjects;
  std::string sum;
  // Counting from 1 makes the columns subj1..subjN, the same names handleSvodn gives its grid
  // columns.
  for (std::size_t k = 1; k <= tests.size(); ++k) {
    const std::string subj = "subj" + std::to_string(k);
    // Each subquery appends its own copy of the period's values, then the test id at the next
    // line, so with two tests and one period condition params run: condition, test 1, condition,
    // test 2, class.
    inner += ", (SELECT results.ball FROM results WHERE 1=1" + conditionSql(period, "results.", params) +
             " AND results.id_user=res.id_user AND results.id_group=res.id_group AND results.id_test=?" +
             attemptOrder(attempt) + " LIMIT 1) AS " + subj;
    params.emplace_back(std::in_place_type<std::int64_t>, tests[k - 1]);
    subjects += ", " + subj;
    // A test the pupil has no result for counts 0; for two tests the sum reads "iif(subj1 IS NULL,
    // 0, subj1)+iif(subj2 IS NULL, 0, subj2)".
    sum += (k > 1 ? "+" : "") + ("iif(" + subj + " IS NULL, 0, " + subj + ")");
  }
  inner += " FROM results AS res WHERE res.id_group=? "
           "GROUP BY res.user_name, res.group_name, res.id_group, res.id_user";
  // The class value goes last because res.id_group=? follows every subject subquery in the text.
  params.emplace_back(std::in_place_type<std::int64_t>, group);
  // SQLite cannot name a column of the same select list, so the sum reads
  // the subject columns from the grouped rows. With no test the sum is
  // empty, which the store rejects: there is nothing to summarise.
  return "SELECT id, num, id_group, id_user, user_name, group_name" + subjects + ", (" + sum +
         ") as summa FROM (" + inner + ") AS grouped ORDER BY user_name COLLATE NAMES";
}

// "0.67": two decimals with a point, whatever the locale.
std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value + 0.0);  // + 0.0 turns -0 into 0
  return text;
}

// Joins the set flags with "; " in the fixed order too easy, too hard, negative; e.g. tooHard and
// negative give kItemTooHard + "; " + kItemNegative, and no flag gives an empty mark.
std::string itemMark(const TItemStat& s) {
  std::string mark;
  auto add = [&](const char* text) { mark += (mark.empty() ? "" : "; ") + std::string(text); };
  if (s.tooEasy) add(kItemTooEasy);
  if (s.tooHard) add(kItemTooHard);
  if (s.negative) add(kItemNegative);
  return mark;
}

}  // namespace

std::string itemStatistics(ServerContext& ctx, const std::vector<ResultCondition>& conditions, bool firstFifty,
                           std::int64_t idTest) {
  SqlParams params;
  // The test id is pushed first because "id_test=?" precedes the placeholders conditionSql adds.
  params.emplace_back(std::in_place_type<std::int64_t>, idTest);
  // Selecting newest first before LIMIT keeps the newest 50 sheets; the loop below then walks the
  // rows backwards to hand them oldest first.
  const std::string sql = "SELECT id, id_session FROM results WHERE id_test=?" +
                          conditionSql(conditions, "", params) + " ORDER BY id DESC" +
                          (firstFifty ? " LIMIT 50" : "");
  const Rows rows = queryRows(ctx, sql, params);
  std::vector<TUserAnswer> sheets;
  // Oldest first: ties in the ranking go to the earlier result.
  for (int i = rows.count() - 1; i >= 0; --i) {
    std::int32_t session = -1;
    // A row whose session number does not parse contributes no sheet.
    if (!lumora::ParseInt32(rows.value(i, "id_session"), session)) continue;
    TUserAnswer sheet;
    // Sheets whose answers fail to load are dropped, so every count below covers loaded sheets
    // only.
    if (loadAnswers(ctx, session, sheet, AnswerFile::Results)) sheets.push_back(std::move(sheet));
  }
  // Each base is loaded at most once per call; a null load is stored too, so a missing base is not
  // looked up again for its other questions.
  std::map<std::int64_t, std::shared_ptr<const TQuestionBase>> bases;
  const ItemQuestionLookup lookup = [&](std::int64_t idFile, std::int64_t idQuest) -> TItemQuestion {
    auto it = bases.find(idFile);
    if (it == bases.end())
      it = bases.emplace(idFile, BaseCache::installedBases().load(ctx.basesDir + std::to_string(idFile) + ".jsc"))
               .first;
    // A base that did not load yields an empty TItemQuestion, which the statistics take as a
    // question no longer present.
    if (!it->second) return {};
    const TQuestionArray& questions = it->second->FQuestions;
    // The index in FQuestions is the question's position within its base, which orders the output.
    for (std::size_t i = 0; i < questions.size(); ++i)
      if (questions[i]->FQuestionID == idQuest) return {questions[i].get(), static_cast<int>(i)};
    return {};
  };
  // ordered_json keeps the keys in the order written, which is the order the grid's row fields
  // arrive in.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TItemStat& s : computeItemStatistics(sheets, lookup)) {
    std::string variants;
    for (const TItemVariant& v : s.variants)
      variants += (variants.empty() ? "" : "; ") + v.label + ": " + std::to_string(v.count);
    out.push_back({{"id_file", std::to_string(s.id_file)},
                   {"id_quest", std::to_string(s.id_quest)},
                   {"quest", s.text},
                   {"answered", std::to_string(s.answered)},
                   {"full", std::to_string(s.full)},
                   {"skipped", std::to_string(s.skipped)},
                   {"facility", twoDecimals(s.facility)},
                   {"discrimination", s.discrimination ? twoDecimals(*s.discrimination) : std::string()},
                   {"variants", variants},
                   {"mark", itemMark(s)}});
  }
  // With error_handler_t::replace, invalid UTF-8 in a question text is replaced rather than making
  // dump throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Sums every loaded sheet's answers per base: the first answer of an id_file starts an entry with
// its user and maximum points, later answers of the same base add to them; entries keep the order
// in which bases first appear, found by a linear search.
std::string analyseResults(ServerContext& ctx, const std::string& sql, const SqlParams& params) {
  const Rows rows = queryRows(ctx, sql, params);
  TAnalysArr entries;
  for (int i = 0; i < rows.count(); ++i) {
    std::int32_t session = -1;
    // An unparsable session number is passed on as -1; a sheet that then does not load is skipped
    // at the next step.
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

// select lists every session newest first, taking the pupil's name, class and test subject from
// correlated subqueries; delete closes the session numbered id. Other actions answer a reply with
// nothing set.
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
    std::string error;
    // An id outside the 32-bit range does not call closeSession and answers OK.
    if (id >= std::numeric_limits<std::int32_t>::min() && id <= std::numeric_limits<std::int32_t>::max() &&
        !closeSession(ctx, static_cast<std::int32_t>(id), error)) {
      // Not "OK": the session is still open, and the log says why.
      if (ctx.log) ctx.log("Сеанс " + std::to_string(id) + " не завершен: " + error);
      reply.info.data = "ERROR";
    } else {
      reply.info.data = "OK";
    }
  }
  return reply.text();
}

// Only select fills the reply; the filter's text in data decides the conditions, order and limit.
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
    // resultsStatement runs as an argument before queryText executes, so params is already filled
    // when the query uses it.
    reply.payload = parseResultFilter(data, filter)
                        ? queryText(ctx, resultsStatement(kResultColumns, filter, params), params)
                        : statementError(kFilterRefused);
  }
  return reply.text();
}

// select sums points per base over the filtered results; items gives per-question statistics of
// the test numbered id.
std::string handleAnalys(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t id) {
  CommandReply reply("analys");
  if (action == "select") {
    reply.info.dType = "analysdata";
    ResultFilter filter;
    SqlParams params;
    // A refused filter selects nothing, as a failing statement would.
    reply.payload = parseResultFilter(data, filter)
                        ? analyseResults(ctx, resultsStatement(kAnalysColumns, filter, params), params)
                        : AnalysToJson({});
  } else if (action == "items") {  // id is the test
    reply.info.dType = "table";
    reply.column("num", kNumCaption, 50);
    reply.column("quest", "Вопрос", 300);
    reply.column("answered", "Ответов", 60);
    reply.column("facility", "Решаемость", 100);
    reply.column("discrimination", "Различение", 100);
    reply.column("variants", "Выбор вариантов", 200);
    reply.column("skipped", "Без ответа", 90);
    reply.column("mark", "Отметка", 200);
    ResultFilter filter;
    // Only the conditions and firstFifty reach the item statistics; a name order in the filter has
    // no effect, the rows are always taken newest first.
    reply.payload = parseResultFilter(data, filter)
                        ? itemStatistics(ctx, filter.conditions, filter.firstFifty, id)
                        : statementError(kFilterRefused);
  }
  return reply.text();
}

// getsubj lists the subjects that have results matching the conditions; getdata builds the class
// summary for the class numbered id.
std::string handleSvodn(ServerContext& ctx, const std::string& action, const std::string& data, std::int64_t id) {
  CommandReply reply("svodn");
  if (action == "getsubj") {
    reply.info.dType = "dblist";
    std::vector<ResultCondition> conditions;
    SqlParams params;
    if (!parseSubjectCondition(data, conditions)) {
      reply.payload = statementError(kFilterRefused);
    } else {
      // The name is spelt as the oldest test of the group spells it; a bare
      // column beside the aggregate would be SQLite's reading alone.
      const std::string sql = "SELECT firsts.id as id, named.subject as name FROM "
                              "(SELECT MIN(tests.id) as id FROM results, tests "
                              "WHERE results.id_test=tests.id" +
                              conditionSql(conditions, "results.", params) +
                              " GROUP BY tests.subject COLLATE NAMES) AS firsts "
                              "JOIN tests AS named ON named.id=firsts.id ORDER BY named.subject COLLATE NAMES";
      reply.payload = queryText(ctx, sql, params);
    }
  } else if (action == "getdata") {  // id is the class
    reply.info.dType = "table";
    std::vector<ResultCondition> period;
    std::vector<std::int64_t> tests;
    SummaryAttempt attempt = SummaryAttempt::Best;
    // The columns below are added even when parsing fails; the reply then carries the error as its
    // payload.
    const bool parsed = parseSummaryRequest(data, period, tests, attempt);
    reply.column("num", kNumCaption, 50);
    reply.column("user_name", "ФИО пользователя", 200);
    reply.column("group_name", "Группа", 100);
    // One column per requested test, subj1..subjN, matching the subquery aliases summaryStatement
    // builds.
    for (std::size_t k = 1; k <= tests.size(); ++k)
      reply.column("subj" + std::to_string(k), "Предмет " + std::to_string(k), 100);
    reply.column("summa", "Всего", 100);
    SqlParams params;
    reply.payload = parsed ? queryText(ctx, summaryStatement(period, tests, attempt, id, params), params)
                           : statementError(kFilterRefused);
  }
  return reply.text();
}

}  // namespace admin
