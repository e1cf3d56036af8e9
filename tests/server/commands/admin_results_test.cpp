// The commands that view testing: results lists with the filters the
// administrator program sends (and hostile ones it never sends), the summary
// of a class, the item analysis over graded sessions, and closing sessions.
#include <filesystem>

#include "core/Text.h"
#include "server/commands/AdminCommands.h"
#include "server/commands/AdminCommandsFilter.h"
#include "server/sessions/Grading.h"
#include "server/sessions/SessionAnswers.h"
#include "server/sessions/Sessions.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

constexpr const char* kQueryError = "Ошибка выполнения запроса!\r\n";

struct Reply {
  nlohmann::json record;
  std::string payload;
  nlohmann::json rows() const { return nlohmann::json::parse(payload, nullptr, false); }
  std::vector<std::string> fields() const {
    std::vector<std::string> out;
    for (const auto& c : record.value("columns", nlohmann::json::array())) out.push_back(c.at("field"));
    return out;
  }
};

Reply split(const std::string& text) {
  const std::size_t eol = text.find("\r\n");
  EXPECT_NE(eol, std::string::npos) << text;
  return {nlohmann::json::parse(text.substr(0, eol), nullptr, false),
          eol == std::string::npos ? "" : text.substr(eol + 2)};
}

std::vector<std::string> column(const nlohmann::json& rows, const std::string& field) {
  std::vector<std::string> out;
  for (int i = 0; i < lumora::rowCount(rows); ++i) out.push_back(lumora::rowValue(rows, i, field));
  return out;
}

class AdminResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LayOutFolders(ctx, root.path());
    db = makeCatalogue(root.path() / "bin" / "database.dbs");
    ctx.db = db.get();
    ctx.now = [] { return std::int64_t{1'700'000'000}; };
    installTemplate(ctx);
  }

  Reply run(const std::string& table, const std::string& action, const std::string& data, std::int64_t id = -1) {
    return split(dispatchCommand(ctx, table, action, data, id));
  }

  std::int64_t result(std::int64_t user, const std::string& name, std::int64_t group, const std::string& groupName,
                      std::int64_t test, int ball, double created, std::int64_t session = 0) {
    return insertRow(*db,
                     "INSERT INTO results(id_user, user_name, id_group, group_name, id_test, test_name, ball, "
                     "maxball, created, id_session) VALUES(?, ?, ?, ?, ?, 'Тест', ?, 10, ?, ?)",
                     {user, name, group, groupName, test, std::int64_t{ball}, created, session});
  }

  // 60 results: pupil 1 + i % 3, class 1 + i % 2, test 1 + i % 4, day 45000 + i.
  void sixtyResults() {
    for (int i = 0; i < 60; ++i)
      result(1 + i % 3, "Ученик " + std::to_string(1 + i % 3), 1 + i % 2, "Класс", 1 + i % 4, i % 10,
             45000 + i);
  }

  std::string everything() {
    return rows(*db, "SELECT * FROM results").dump() + rows(*db, "SELECT * FROM users").dump() +
           rows(*db, "SELECT * FROM sessions").dump() + rows(*db, "SELECT * FROM tests").dump();
  }

  TempRoot root;
  std::unique_ptr<Database> db;
  ServerContext ctx;
};

TEST_F(AdminResultsTest, FiltersTheAdministratorProgramSendsSelectTheirRows) {
  sixtyResults();
  const struct {
    const char* data;
    std::size_t rows;
    const char* field;  // the first row shows which ORDER BY was applied
    const char* first;
  } cases[] = {
      {" ORDER BY id DESC", 50, "id", "60"},            // the plain list: the 50 newest
      {" WHERE 1=1 ORDER BY id DESC", 60, "id", "60"},  // a filter lists everything
      {" where 1=1 order by id desc", 50, "id", "60"},  // "WHERE" only in capitals lifts the limit
      {" WHERE 1=1 AND created>=45010 AND created<=45019.5 ORDER BY user_name", 10, "user_name", "Ученик 1"},
      {" WHERE 1=1 AND created>=45010.25 ORDER BY id DESC", 49, "id", "60"},
      {" WHERE 1=1 AND id_test=2 ORDER BY id DESC", 15, "id", "58"},
      {" WHERE 1=1 AND id_group=2 AND id_user=2 ORDER BY user_name", 10, "user_name", "Ученик 2"},
      {" WHERE 1=1 AND created>=45000 AND created<=45100 AND id_test=1 AND id_group=1 AND id_user=1 "
       "ORDER BY user_name",
       5, "user_name", "Ученик 1"},
      {" WHERE 1=1 AND id_user=7 ORDER BY user_name", 0, "id", ""},
      {" WHERE 1=1 AND created>=-1 ORDER BY user_name", 60, "user_name", "Ученик 1"},
      {"  WHERE  1 = 1  AND  Id_Group=1  ORDER  BY  User_Name ", 30, "user_name", "Ученик 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const Reply r = run("results", "select", c.data);
    EXPECT_EQ(r.record.value("dType", ""), "table");
    const auto list = r.rows();
    ASSERT_EQ(lumora::rowCount(list), static_cast<int>(c.rows)) << r.payload.substr(0, 200);
    EXPECT_EQ(lumora::rowValue(list, 0, c.field), c.first);
    if (c.rows > 0) {
      EXPECT_EQ(lumora::rowValue(list, 0, "num"), lumora::rowValue(list, 0, "id"));
      EXPECT_FALSE(lumora::rowValue(list, 0, "test_date").empty());
    }
  }
  // ORDER BY user_name really orders by name.
  const auto byName = column(run("results", "select", " WHERE 1=1 ORDER BY user_name").rows(), "user_name");
  EXPECT_TRUE(std::is_sorted(byName.begin(), byName.end()));
  EXPECT_EQ(byName.size(), 60u);
}

TEST_F(AdminResultsTest, HostileDataIsRefusedWithoutEffect) {
  sixtyResults();
  Catalogue cat{*db};
  cat.pupil("Тайный", std::string("SECRETPASSDIGEST"), 1);
  const std::string before = everything();
  const char* resultFilters[] = {
      "",
      " ORDER BY id DESC; DELETE FROM results",
      " WHERE 1=1; DELETE FROM results ORDER BY user_name",
      " WHERE 1=1 AND id_group=1 OR 1=1 ORDER BY user_name",
      " WHERE 1=1 OR 1=1 ORDER BY id DESC",
      " WHERE 1=2 ORDER BY id DESC",
      " WHERE 2=2 ORDER BY id DESC",
      " UNION SELECT fio, pass, 1,1,1,1,1,1,1,1,1,1 FROM users ORDER BY id DESC",
      " WHERE 1=1 AND id_user=(SELECT id FROM users) ORDER BY user_name",
      " WHERE 1=1 AND id_user IN (1,2) ORDER BY user_name",
      " WHERE 1=1 AND created>=1e5 ORDER BY user_name",
      " WHERE 1=1 AND created>=45000. ORDER BY user_name",
      " WHERE 1=1 AND created=45000 ORDER BY user_name",
      " WHERE 1=1 AND id_group='1' ORDER BY user_name",
      " WHERE 1=1 AND id_group=\"1\" ORDER BY user_name",
      " WHERE 1=1 AND id_group>=1 ORDER BY user_name",
      " WHERE 1=1 AND id_group=1.5 ORDER BY user_name",
      " WHERE 1=1 AND id_group=99999999999999999999 ORDER BY user_name",
      " WHERE 1=1 AND pass=1 ORDER BY user_name",
      " WHERE 1=1 AND srs=1 ORDER BY user_name",
      " WHERE 1=1 AND id_group=1 ORDER BY user_name -- ",
      " WHERE 1=1 AND id_group=1 ORDER BY user_name /*",
      " WHERE 1=1 ORDER BY fio",
      " WHERE 1=1 ORDER BY id DESC, (SELECT pass FROM users)",
      " WHERE 1=1 ORDER BY id ASC",
      " WHERE 1=1 AND ORDER BY id DESC",
      " WHERE 1=1 AND id_group= ORDER BY id DESC",
      " WHERE ORDER BY id DESC",
      " ORDER BY id DESC LIMIT 100",
      " ORDER BY id DESC\r\n; DELETE FROM results",
      "/**/ORDER BY id DESC",
      " ORDER BY id DESC WHERE 1=1",
  };
  for (const char* data : resultFilters) {
    SCOPED_TRACE(data);
    const Reply list = run("results", "select", data);
    EXPECT_EQ(list.record.value("dType", ""), "table");
    EXPECT_TRUE(lumora::StartsWith(list.payload, kQueryError)) << list.payload.substr(0, 120);
    const Reply analysis = run("analys", "select", data);
    EXPECT_EQ(analysis.record.value("dType", ""), "analysdata");
    EXPECT_EQ(analysis.payload, "[]");
  }
  const char* subjectConditions[] = {
      "",
      " WHERE 1=1",
      " WHERE id_group=1 AND created>=1 AND created<=2 UNION SELECT id, pass FROM users",
      " WHERE id_group=1 OR 1=1",
      " WHERE id_user=1",
      " WHERE id_group=1; DELETE FROM results",
      " ORDER BY id DESC",
  };
  for (const char* data : subjectConditions) {
    SCOPED_TRACE(data);
    EXPECT_TRUE(lumora::StartsWith(run("svodn", "getsubj", data).payload, kQueryError));
  }
  const char* summaryData[] = {
      " WHERE created>=1 AND created<=2\r\n3 OR 1=1",
      " WHERE created>=1 AND created<=2\r\n(SELECT 1)",
      " WHERE created>=1 AND created<=2\r\n3\r\n\r\n4",
      " WHERE created>=1 OR 1=1\r\n3",
      " WHERE id_group=1\r\n3",
      " WHERE created>=1; DELETE FROM results\r\n3",
      "3\r\n4",
  };
  for (const char* data : summaryData) {
    SCOPED_TRACE(data);
    EXPECT_TRUE(lumora::StartsWith(run("svodn", "getdata", data, 1).payload, kQueryError));
  }
  EXPECT_EQ(everything(), before);
}

TEST(ResultFilterTest, ParsedValuesAreBoundNotWritten) {
  ResultFilter filter;
  ASSERT_TRUE(parseResultFilter(" WHERE 1=1 AND created>=45000.5 AND id_group=7 ORDER BY user_name", filter));
  EXPECT_FALSE(filter.firstFifty);
  EXPECT_TRUE(filter.byUserName);
  SqlParams params;
  EXPECT_EQ(conditionSql(filter.conditions, "results.", params),
            " AND results.created>=? AND results.id_group=?");
  EXPECT_EQ(params, (SqlParams{45000.5, std::int64_t{7}}));

  std::vector<ResultCondition> period;
  std::vector<std::int64_t> tests;
  SummaryAttempt attempt = SummaryAttempt::Last;
  ASSERT_TRUE(parseSummaryRequest("  WHERE created>=1 AND created<=2.5\r\n3\r\n5\n7  ", period, tests, attempt));
  EXPECT_EQ(tests, (std::vector<std::int64_t>{3, 5, 7}));
  EXPECT_EQ(attempt, SummaryAttempt::Best);  // an older program names no attempt
  ASSERT_EQ(period.size(), 2u);
  EXPECT_EQ(period[1].op, "<=");
  ASSERT_TRUE(parseSummaryRequest(" WHERE created>=1 AND created<=2", period, tests, attempt));
  EXPECT_TRUE(tests.empty());
  ASSERT_TRUE(parseSummaryRequest(" WHERE created>=1 AND created<=2\r\nfirst\r\n4", period, tests, attempt));
  EXPECT_EQ(attempt, SummaryAttempt::First);
  EXPECT_EQ(tests, (std::vector<std::int64_t>{4}));
  // The word goes right after the period, once.
  EXPECT_FALSE(parseSummaryRequest(" WHERE created>=1 AND created<=2\r\n4\r\nlast", period, tests, attempt));
  EXPECT_FALSE(parseSummaryRequest(" WHERE created>=1 AND created<=2\r\nlast\r\nbest", period, tests, attempt));
  EXPECT_FALSE(parseSummaryRequest(" WHERE created>=1 AND created<=2\r\nworst", period, tests, attempt));
}

TEST_F(AdminResultsTest, SummaryListsEveryPupilOfTheClassWithOneColumnPerTest) {
  Catalogue cat{*db};
  const std::int64_t algebra = cat.test("Алгебра", 10);
  const std::int64_t algebraCopy = cat.test("Алгебра", 10);
  const std::int64_t physics = cat.test("Физика", 10);
  const std::int64_t other = cat.test("Химия", 10);
  result(1, "Борисов", 7, "7А", algebra, 5, 45010);
  result(1, "Борисов", 7, "7А", physics, 7, 45011);
  result(2, "Андреев", 7, "7А", algebraCopy, 3, 45012);
  result(2, "Андреев", 7, "7А", other, 9, 45013);
  result(3, "Власов", 7, "7А", algebra, 9, 44000);  // outside the period
  result(4, "Григорьев", 8, "8Б", algebra, 4, 45010);  // another class

  const Reply subjects = run("svodn", "getsubj", " WHERE id_group=7 AND created>=45000 AND created<=45100");
  EXPECT_EQ(subjects.record.value("dType", ""), "dblist");
  EXPECT_TRUE(subjects.fields().empty());
  const auto subjectRows = subjects.rows();
  EXPECT_EQ(column(subjectRows, "name"), (std::vector<std::string>{"Алгебра", "Физика", "Химия"}));
  EXPECT_EQ(lumora::rowValue(subjectRows, 0, "id"), std::to_string(algebra));

  const std::string period = " WHERE created>=45000 AND created<=45100";
  const Reply two =
      run("svodn", "getdata", period + "\r\n" + std::to_string(algebra) + "\r\n" + std::to_string(physics), 7);
  EXPECT_EQ(two.record.value("dType", ""), "table");
  EXPECT_EQ(two.fields(),
            (std::vector<std::string>{"num", "user_name", "group_name", "subj1", "subj2", "summa"}));
  EXPECT_EQ(two.record["columns"][3].value("capt", ""), "Предмет 1");
  EXPECT_EQ(two.record["columns"][4].value("width", 0), 100);
  EXPECT_EQ(two.record["columns"][5].value("capt", ""), "Всего");
  EXPECT_EQ(two.record["columns"][2].value("capt", ""), "Группа");
  const auto table = two.rows();
  ASSERT_EQ(lumora::rowCount(table), 3) << two.payload;
  EXPECT_EQ(column(table, "user_name"), (std::vector<std::string>{"Андреев", "Борисов", "Власов"}));
  EXPECT_EQ(column(table, "subj1"), (std::vector<std::string>{"", "5", ""}));  // Андреев's is the copy
  EXPECT_EQ(column(table, "subj2"), (std::vector<std::string>{"", "7", ""}));
  EXPECT_EQ(column(table, "summa"), (std::vector<std::string>{"0", "12", "0"}));
  EXPECT_EQ(column(table, "group_name"), (std::vector<std::string>{"7А", "7А", "7А"}));
  EXPECT_FALSE(lumora::rowValue(table, 0, "num").empty());

  // No test chosen: nothing to add up, the statement is rejected.
  const Reply none = run("svodn", "getdata", period, 7);
  EXPECT_EQ(none.record.value("dType", ""), "table");
  EXPECT_EQ(none.fields(), (std::vector<std::string>{"num", "user_name", "group_name", "summa"}));
  EXPECT_TRUE(lumora::StartsWith(none.payload, kQueryError)) << none.payload;
}

// A pupil who scored 5, then 12, then 8 counts 12, 8 or 5 as asked; a
// second pupil with one attempt counts it whatever the choice.
TEST_F(AdminResultsTest, SummaryCountsTheChosenAttempt) {
  Catalogue cat{*db};
  const std::int64_t algebra = cat.test("Алгебра", 20);
  result(1, "Борисов", 7, "7А", algebra, 5, 45010);
  result(1, "Борисов", 7, "7А", algebra, 12, 45011);
  result(1, "Борисов", 7, "7А", algebra, 8, 45012);
  result(2, "Андреев", 7, "7А", algebra, 9, 45011);
  const std::string period = " WHERE created>=45000 AND created<=45100";
  const struct {
    const char* line;  // the attempt line; none for the default
    std::vector<std::string> scores;
  } cases[] = {{nullptr, {"9", "12"}}, {"best", {"9", "12"}}, {"last", {"9", "8"}}, {"first", {"9", "5"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(none)");
    const std::string data =
        period + (c.line ? std::string("\r\n") + c.line : std::string()) + "\r\n" + std::to_string(algebra);
    const Reply reply = run("svodn", "getdata", data, 7);
    const auto table = reply.rows();
    ASSERT_EQ(lumora::rowCount(table), 2) << reply.payload;
    EXPECT_EQ(column(table, "user_name"), (std::vector<std::string>{"Андреев", "Борисов"}));
    EXPECT_EQ(column(table, "subj1"), c.scores);
    EXPECT_EQ(column(table, "summa"), c.scores);
  }
}

class GradedSessionsTest : public AdminResultsTest {
 protected:
  void SetUp() override {
    AdminResultsTest::SetUp();
    Catalogue cat{*db};
    group = cat.group("7А");
    first = sampleBase();
    second = sampleBase();
    second->FInfo.id = first->FInfo.id + 1;
    const std::int64_t b1 = cat.base(ctx, *first);
    const std::int64_t b2 = cat.base(ctx, *second);
    test = cat.test("Контрольная", 10);
    cat.rule(test, b1, 3, 1);  // questions 1-3 from the first base, 1 point each
    cat.rule(test, b2, 2, 2);  // questions 4-5 from the second, 2 points each
  }

  std::unique_ptr<TQuestionBase> start(const std::string& name) {
    const auto pupil = Catalogue{*db}.pupil(name, std::nullopt, group);
    std::string error;
    auto t = buildTest(ctx, static_cast<std::int32_t>(pupil), static_cast<std::int32_t>(test), "10.0.0.9", error);
    EXPECT_TRUE(t) << error;
    return t;
  }

  std::int64_t group = 0, test = 0;
  std::unique_ptr<TQuestionBase> first, second;
};

TEST_F(GradedSessionsTest, AnalysisAddsUpPointsPerBaseOverGradedSheets) {
  const std::vector<std::vector<bool>> wrong = {{}, {true, true, true, true, true}, {false, true, false, true, false}};
  for (std::size_t p = 0; p < wrong.size(); ++p) {
    auto t = start("Ученик " + std::to_string(p));
    ASSERT_TRUE(t);
    const std::int64_t pupil = std::stoll(lumora::rowValue(rows(*db, "SELECT max(id) AS id FROM users"), 0, "id"));
    TUserAnswer sheet;
    parseAnswers(sheetJson(pupil, t->FInfo.id_testing, t->FInfo.srs, answersFor(*t, wrong[p])), sheet);
    std::string error, page;
    gradeSession(ctx, sheet, error, page);
    ASSERT_EQ(error, "");
  }
  ASSERT_EQ(countRows(*db, "results"), 3);
  // A result without its graded sheet counts for nothing.
  result(99, "Без листа", group, "7А", test, 5, 45000, 12345);

  const Reply r = run("analys", "select", " WHERE 1=1 ORDER BY id DESC");
  EXPECT_EQ(r.record.value("dType", ""), "analysdata");
  EXPECT_EQ(r.record.value("columns", nlohmann::json::array()).size(), 0u);
  const auto entries = nlohmann::json::parse(r.payload);
  ASSERT_EQ(entries.size(), 2u) << r.payload;
  // Newest result first: the third pupil's sheet names the first base first.
  EXPECT_EQ(entries[0]["id_file"], first->FInfo.id);
  EXPECT_EQ(entries[0]["right"], 3 + 0 + 2);
  EXPECT_EQ(entries[0]["count"], 3 * 3);
  EXPECT_EQ(entries[1]["id_file"], second->FInfo.id);
  EXPECT_EQ(entries[1]["right"], 4 + 0 + 2);
  EXPECT_EQ(entries[1]["count"], 3 * 4);

  // A filter that matches only sheetless rows gives the empty array.
  EXPECT_EQ(run("analys", "select", " WHERE 1=1 AND id_user=99 ORDER BY id DESC").payload, "[]");
}

TEST_F(GradedSessionsTest, ClosingASessionGradesItAndRemovesThePersonalTest) {
  auto saved = start("Сохранивший");
  auto silent = start("Молчавший");
  ASSERT_TRUE(saved && silent);
  const std::int32_t n = saved->FInfo.id_testing;
  const std::int32_t m = silent->FInfo.id_testing;
  const std::int64_t pupil = std::stoll(lumora::rowValue(
      rows(*db, "SELECT id_user FROM sessions WHERE id=?", {std::int64_t{n}}), 0, "id_user"));

  const auto sessions = run("sessions", "select", "");
  EXPECT_EQ(sessions.record.value("dType", ""), "table");
  const auto list = sessions.rows();
  ASSERT_EQ(lumora::rowCount(list), 2);
  EXPECT_EQ(lumora::rowValue(list, 0, "id"), std::to_string(m));  // newest first
  EXPECT_EQ(lumora::rowValue(list, 0, "fio"), "Молчавший");
  EXPECT_EQ(lumora::rowValue(list, 0, "name"), "7А");
  EXPECT_EQ(lumora::rowValue(list, 0, "subj"), "Контрольная");
  EXPECT_EQ(lumora::rowValue(list, 0, "info"), "10.0.0.9");
  EXPECT_FALSE(lumora::rowValue(list, 0, "test_date").empty());

  // Saved in two parts, so the stored sheet lists the later part first.
  auto all = answersFor(*saved, {false, true});
  const std::vector<SheetAnswer> head(all.begin(), all.begin() + 2), tail(all.begin() + 2, all.end());
  TUserAnswer sheet;
  std::string error;
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, saved->FInfo.srs, head), sheet, error));
  ASSERT_TRUE(saveAnswers(ctx, sheetJson(pupil, n, saved->FInfo.srs, tail), sheet, error));

  const Reply closed = run("sessions", "delete", "", n);
  EXPECT_EQ(closed.record.value("dType", ""), "message");
  EXPECT_EQ(closed.record.value("data", ""), "OK");
  const auto stored = rows(*db, "SELECT id_session, ball, maxball FROM results");
  ASSERT_EQ(lumora::rowCount(stored), 1);
  EXPECT_EQ(lumora::rowValue(stored, 0, "id_session"), std::to_string(n));
  EXPECT_EQ(lumora::rowValue(stored, 0, "ball"), "6");  // all but the second 1-point question
  EXPECT_EQ(lumora::rowValue(stored, 0, "maxball"), "7");
  int pages = 0;  // named by the session and a token
  for (const auto& entry : fs::directory_iterator(ctx.htmlDir + "results"))
    if (entry.path().filename().string().rfind(std::to_string(n) + "-", 0) == 0) ++pages;
  EXPECT_EQ(pages, 1);
  EXPECT_TRUE(fs::exists(ctx.htmlDir + "reports/" + std::to_string(n) + ".html"));
  // The personal test keeps the token that opens the page to the pupil alone.
  const Rows work = selectRows(*db, "SELECT test, sheet FROM session_work WHERE id_session=?", {std::int64_t{n}});
  EXPECT_NE(work.value(0, "test"), "");
  EXPECT_NE(work.value(0, "sheet"), "");  // the sheet stays

  // Nothing saved: still an attempt, with zero points.
  EXPECT_EQ(run("sessions", "delete", "", m).record.value("data", ""), "OK");
  const auto silentRow = rows(*db, "SELECT ball, maxball FROM results WHERE id_session=?", {std::int64_t{m}});
  ASSERT_EQ(lumora::rowCount(silentRow), 1);
  EXPECT_EQ(lumora::rowValue(silentRow, 0, "ball"), "0");
  EXPECT_EQ(lumora::rowValue(silentRow, 0, "maxball"), "7");
  EXPECT_EQ(countRows(*db, "sessions"), 0);

  // A session that does not exist, or a number no session can bear.
  EXPECT_EQ(run("sessions", "delete", "", 777).record.value("data", ""), "OK");
  EXPECT_EQ(run("sessions", "delete", "", std::int64_t{1} << 40).record.value("data", ""), "OK");
  EXPECT_EQ(countRows(*db, "results"), 2);
}

// A close whose grading fails (here: no result template) must not end the
// attempt without its results row, nor answer "OK": the session stays in
// the list, and closing it again once the cause is gone grades it once.
TEST_F(GradedSessionsTest, AClosingThatCannotGradeKeepsTheSessionAndSaysSo) {
  auto t = start("Закрываемый");
  ASSERT_TRUE(t);
  const std::int32_t n = t->FInfo.id_testing;
  std::vector<std::string> logged;
  ctx.log = [&](const std::string& line) { logged.push_back(line); };
  fs::remove(ctx.templatesDir + "result.html");

  EXPECT_EQ(run("sessions", "delete", "", n).record.value("data", ""), "ERROR");
  EXPECT_EQ(countRows(*db, "sessions"), 1);
  EXPECT_EQ(countRows(*db, "results"), 0);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("Не удалось сформировать результат"), std::string::npos) << logged[0];

  installTemplate(ctx);
  EXPECT_EQ(run("sessions", "delete", "", n).record.value("data", ""), "OK");
  EXPECT_EQ(countRows(*db, "sessions"), 0);
  EXPECT_EQ(countRows(*db, "results"), 1);
  EXPECT_EQ(run("sessions", "delete", "", n).record.value("data", ""), "OK") << "already closed";
  EXPECT_EQ(countRows(*db, "results"), 1);
}

}  // namespace
