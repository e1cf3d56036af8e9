// The catalogue commands of \action.cmd, called through dispatchCommand
// against a real catalogue in a temporary installation: every table and
// action, the change statuses, record members checked against the column
// lists, and the removal of tests and bases with everything hanging on them.
#include <filesystem>
#include <tuple>
#include <vector>

#include "core/QuestionBase.h"
#include "core/Text.h"
#include "records/CatalogueRecords.h"
#include "server/commands/AdminCommands.h"
#include "server/install/Removal.h"
#include "server/commands/ResultCommands.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

using Columns = std::vector<std::tuple<std::string, std::string, int>>;

// A reply split into its record and its payload.
struct Reply {
  nlohmann::json record;
  std::string payload;
  std::string dType() const { return record.value("dType", "?"); }
  std::string data() const { return record.value("data", "?"); }
  Columns columns() const {
    Columns out;
    for (const auto& c : record.value("columns", nlohmann::json::array()))
      out.emplace_back(c.at("field"), c.at("capt"), c.at("width"));
    return out;
  }
  nlohmann::json rows() const { return nlohmann::json::parse(payload, nullptr, false); }
};

Reply split(const std::string& text) {
  const std::size_t eol = text.find("\r\n");
  EXPECT_NE(eol, std::string::npos) << text;
  Reply r;
  r.record = nlohmann::json::parse(text.substr(0, eol), nullptr, false);
  EXPECT_TRUE(r.record.is_object()) << text;
  r.payload = eol == std::string::npos ? "" : text.substr(eol + 2);
  return r;
}

class AdminCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LayOutFolders(ctx, root.path());
    db = makeCatalogue(root.path() / "bin" / "database.dbs");
    ctx.db = db.get();
  }

  Reply run(const std::string& table, const std::string& action, const std::string& data = {},
            std::int64_t id = -1) {
    return split(dispatchCommand(ctx, table, action, data, id));
  }
  int count(const std::string& sql, const SqlParams& params = {}) {
    return std::stoi(lumora::rowValue(rows(*db, sql, params), 0, "n"));
  }
  // An installed base: its row, document, container and picture folder.
  std::int64_t installBase(const std::string& idFile, const std::string& subject, const std::string& theme,
                           int status = 0) {
    root.writeFile("bases/" + idFile + ".jsc", "{}");
    root.writeFile("bases/" + idFile + ".packbase", "pack");
    root.writeFile("bases/" + idFile + "/pic.emf", "emf");
    return insertRow(*db,
                     "INSERT INTO bases(id_file, subject, theme, author, quest_count, status) "
                     "VALUES(?, ?, ?, 'Автор', 12, ?)",
                     {idFile, subject, theme, std::int64_t{status}});
  }

  TempRoot root;
  std::unique_ptr<Database> db;
  ServerContext ctx;
};

TEST_F(AdminCommandsTest, EverySelectListHasItsColumns) {
  const struct {
    const char* table;
    Columns columns;
  } cases[] = {
      {"bases",
       {{"num", "№ п/п", 50}, {"subject", "Предмет", 150}, {"theme", "Тема", 150}, {"author", "Автор", 100},
        {"quest_count", "Заданий", 70}, {"stat", "Статус", 70}}},
      {"tests",
       {{"num", "№ п/п", 50}, {"enabled", "Активен", 70}, {"subject", "Наименование", 250},
        {"bas_count", "Баз", 70}, {"quest_count", "Заданий", 70}, {"shuffled", "Перемеш.", 70},
        {"attempts", "Попыток", 70}}},
      {"test_rules",
       {{"num", "№ п/п", 50}, {"base_name", "База заданий", 250}, {"quest_count", "Заданий", 70},
        {"ball", "Балл", 70}}},
      {"mark_rules",
       {{"num", "№ п/п", 50}, {"ball_from", "От", 50}, {"ball_to", "До", 50}, {"info", "Сообщение", 250},
        {"result", "Оценка", 100}}},
      {"groups", {{"num", "№ п/п", 50}, {"name", "Наименование группы/класса", 200}}},
      {"users", {{"num", "№ п/п", 50}, {"fio", "Фамилия, имя", 250}, {"pass", "Пароль", 70}}},
      {"sessions",
       {{"num", "№ п/п", 50}, {"fio", "ФИО пользователя", 200}, {"name", "Группа/класс", 100},
        {"subj", "Тест", 200}, {"test_date", "Дата", 130}, {"info", "IP адрес", 130}}},
      {"results",
       {{"num", "№ п/п", 50}, {"user_name", "ФИО пользователя", 200}, {"group_name", "Группа/класс", 100},
        {"test_name", "Наименование теста", 200}, {"result", "Оценка", 50}, {"ball", "Балл", 50},
        {"maxball", "Макс.", 50}, {"timecount", "Время", 60}, {"test_date", "Дата", 130},
        {"info", "IP адрес", 130}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const Reply r = run(c.table, "select", " ORDER BY id DESC");
    EXPECT_EQ(r.record.value("name", ""), c.table);
    EXPECT_EQ(r.dType(), "table");
    EXPECT_EQ(r.data(), "");
    EXPECT_EQ(r.columns(), c.columns);
    EXPECT_EQ(r.payload, "[]");
  }
}

TEST_F(AdminCommandsTest, ActionsWithoutEffectAnswerOnlyTheName) {
  const struct {
    const char* table;
    const char* action;
  } cases[] = {
      {"bases", "get"},        {"bases", "update"},     {"bases", "insert"},   {"tests", "Select"},
      {"test_rules", "drop"},  {"mark_rules", ""},      {"groups", "SELECT"},  {"users", "purge"},
      {"sessions", "insert"},  {"results", "delete"},   {"analys", "delete"},  {"svodn", "select"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.action);
    const std::string text = dispatchCommand(ctx, c.table, c.action, "[{\"name\":\"x\"}]", 1);
    const Reply r = split(text);
    EXPECT_EQ(r.record.value("name", ""), c.table);
    EXPECT_EQ(r.dType(), "");
    EXPECT_EQ(r.data(), "");
    EXPECT_TRUE(r.record.value("columns", nlohmann::json::array()).empty());
    EXPECT_EQ(r.payload, "");
  }
  EXPECT_EQ(countRows(*db, "groups"), 0);
  // Table names compare exactly: no handler, no reply at all.
  for (const char* table : {"Groups", "group", "", "groups;"})
    EXPECT_EQ(dispatchCommand(ctx, table, "select", "", -1), "") << table;
}

TEST_F(AdminCommandsTest, BasesListShowTheirStatusAndDeleteTakesFilesAndRules) {
  const std::int64_t intact = installBase("4200000000000123", "Алгебра", "Дроби");
  const std::int64_t damaged = installBase("4200000000000456", "Алгебра", "Корни", 3);
  Catalogue cat{*db};
  const std::int64_t t1 = cat.test("Первый", 10);
  const std::int64_t t2 = cat.test("Второй", 10);
  cat.rule(t1, intact, 5, 1);
  cat.rule(t2, intact, 3, 2);
  cat.rule(t2, damaged, 4, 1);

  const auto list = run("bases", "select").rows();
  ASSERT_EQ(lumora::rowCount(list), 2);
  EXPECT_EQ(lumora::rowValue(list, 0, "theme"), "Дроби");
  EXPECT_EQ(lumora::rowValue(list, 0, "stat"), "ОК");  // Cyrillic
  EXPECT_EQ(lumora::rowValue(list, 0, "id_file"), "4200000000000123");
  EXPECT_EQ(lumora::rowValue(list, 1, "stat"), "Повреждена");

  // The tests that draw on a base, each once, for the question before deleting it.
  const struct {
    std::int64_t base;
    std::vector<std::string> tests;
  } users[] = {{intact, {"Первый", "Второй"}}, {damaged, {"Второй"}}, {999, {}}};
  for (const auto& u : users) {
    const auto tests = run("bases", "tests", "", u.base).rows();
    std::vector<std::string> names;
    for (int r = 0; r < lumora::rowCount(tests); ++r) names.push_back(lumora::rowValue(tests, r, "subject"));
    EXPECT_EQ(names, u.tests) << u.base;
  }

  const Reply del = run("bases", "delete", "", intact);
  EXPECT_EQ(del.dType(), "message");
  EXPECT_EQ(del.data(), "OK");
  EXPECT_EQ(count("SELECT Count(*) AS n FROM bases WHERE id=?", {intact}), 0);
  EXPECT_EQ(count("SELECT Count(*) AS n FROM test_rules WHERE id_base=?", {intact}), 0);
  EXPECT_EQ(count("SELECT Count(*) AS n FROM test_rules WHERE id_base=?", {damaged}), 1);
  EXPECT_EQ(countRows(*db, "tests"), 2);
  EXPECT_FALSE(fs::exists(ctx.basesDir + "4200000000000123.jsc"));
  EXPECT_FALSE(fs::exists(ctx.basesDir + "4200000000000123.packbase"));
  EXPECT_FALSE(fs::exists(ctx.basesDir + "4200000000000123"));
  EXPECT_TRUE(fs::exists(ctx.basesDir + "4200000000000456.jsc"));
  EXPECT_TRUE(fs::exists(ctx.basesDir + "4200000000000456"));

  EXPECT_EQ(run("bases", "delete", "", intact).data(), "ERROR");  // gone already
  EXPECT_EQ(run("bases", "delete", "", 999).data(), "ERROR");
}

TEST_F(AdminCommandsTest, BaseRowNamingNoDecimalIdRemovesNoFile) {
  // Files are named by the row; a row that does not hold a decimal id must
  // not reach outside bases/.
  root.writeFile("keep.txt", "x");
  root.writeFile("bases/keep.jsc", "x");
  const std::int64_t row = insertRow(*db, "INSERT INTO bases(id_file, subject) VALUES('../keep', 'x')", {});
  EXPECT_EQ(run("bases", "delete", "", row).data(), "OK");
  EXPECT_EQ(countRows(*db, "bases"), 0);
  EXPECT_TRUE(fs::exists(root.path() / "keep.txt"));
  EXPECT_TRUE(fs::exists(ctx.basesDir + "keep.jsc"));
  EXPECT_TRUE(removeBase(ctx, "4200000000000999"));  // no row, no files: nothing to do
}

TEST_F(AdminCommandsTest, TestsInsertGetUpdateListAndDeleteWithRules) {
  const Reply ins = run("tests", "insert",
                        R"([{"subject":"Контрольная","time_limit":30,"shuffle":1,"show_questions":1,)"
                        R"("show_answers":0,"id_file":4200000000000777,"version":2,"attempt_limit":3}])");
  EXPECT_EQ(ins.dType(), "message");
  ASSERT_TRUE(lumora::StartsWith(ins.data(), "OK ")) << ins.data();
  const std::int64_t id = std::stoll(ins.data().substr(3));
  EXPECT_EQ(ins.payload, "");
  const std::int64_t bare = std::stoll(run("tests", "insert", R"([{"subject":"Без правил","enable":0}])")
                                           .data().substr(3));

  const Reply got = run("tests", "get", "", id);
  EXPECT_EQ(got.dType(), "record");
  EXPECT_EQ(lumora::rowValue(got.rows(), 0, "subject"), "Контрольная");
  EXPECT_EQ(lumora::rowValue(got.rows(), 0, "id_file"), "4200000000000777");
  EXPECT_EQ(lumora::rowValue(got.rows(), 0, "time_limit"), "30");
  EXPECT_EQ(lumora::rowValue(got.rows(), 0, "attempt_limit"), "3");

  const Reply upd = run("tests", "update", R"([{"enable":0}])", id);
  EXPECT_EQ(upd.dType(), "message");
  EXPECT_EQ(upd.data(), "OK");
  EXPECT_EQ(upd.payload, "");
  EXPECT_EQ(lumora::rowValue(run("tests", "get", "", id).rows(), 0, "enable"), "0");
  // Switching on waits for questions and for marks of every score 0..20.
  EXPECT_EQ(run("tests", "update", R"([{"enable":1}])", id).data(),
            "ERROR - тест не включён: в тесте нет ни одного задания, за которое даётся балл");

  const std::int64_t base = installBase("4200000000000123", "Алгебра", "Дроби");
  Catalogue cat{*db};
  cat.rule(id, base, 10, 1);
  cat.rule(id, base, 5, 2);
  cat.markRule(id, 0, 10, "мало", "3");
  cat.markRule(bare, 0, 10, "другой тест", "3");
  EXPECT_EQ(run("tests", "update", R"([{"enable":"1","subject":"Контрольная"}])", id).data(),
            "ERROR - тест не включён: баллы 11–20 не дают никакой оценки");
  EXPECT_EQ(lumora::rowValue(run("tests", "get", "", id).rows(), 0, "enable"), "0");
  cat.markRule(id, 11, 20, "хорошо", "5");
  EXPECT_EQ(run("tests", "update", R"([{"enable":1}])", id).data(), "OK");

  const auto list = run("tests", "select").rows();
  ASSERT_EQ(lumora::rowCount(list), 2);
  EXPECT_EQ(lumora::rowValue(list, 0, "enabled"), "Да");
  EXPECT_EQ(lumora::rowValue(list, 0, "shuffled"), "Да");
  EXPECT_EQ(lumora::rowValue(list, 0, "bas_count"), "2");
  EXPECT_EQ(lumora::rowValue(list, 0, "quest_count"), "15");
  EXPECT_EQ(lumora::rowValue(list, 0, "enable"), "1");
  EXPECT_EQ(lumora::rowValue(list, 0, "attempts"), "3");
  EXPECT_EQ(lumora::rowValue(list, 1, "attempts"), "");  // unlimited
  EXPECT_EQ(lumora::rowValue(list, 1, "enabled"), "");
  EXPECT_EQ(lumora::rowValue(list, 1, "shuffled"), "");
  EXPECT_EQ(lumora::rowValue(list, 1, "bas_count"), "0");  // kept by the outer join
  EXPECT_EQ(lumora::rowValue(list, 1, "quest_count"), "0");

  const Reply del = run("tests", "delete", "", id);
  EXPECT_EQ(del.dType(), "message");
  EXPECT_EQ(del.data(), "OK");
  EXPECT_EQ(count("SELECT Count(*) AS n FROM tests WHERE id=?", {id}), 0);
  EXPECT_EQ(count("SELECT Count(*) AS n FROM test_rules WHERE id_test=?", {id}), 0);
  EXPECT_EQ(count("SELECT Count(*) AS n FROM mark_rules WHERE id_test=?", {id}), 0);
  EXPECT_EQ(count("SELECT Count(*) AS n FROM mark_rules WHERE id_test=?", {bare}), 1);
  EXPECT_EQ(countRows(*db, "bases"), 1);
}

TEST_F(AdminCommandsTest, RemoveTestKeepingTheTestLeavesItsRow) {
  Catalogue cat{*db};
  const std::int64_t t = cat.test("Тест", 10);
  cat.rule(t, 1, 5, 1);
  cat.markRule(t, 0, 5, "м", "2");
  ASSERT_TRUE(removeTest(ctx, t, true));
  EXPECT_EQ(countRows(*db, "tests"), 1);
  EXPECT_EQ(countRows(*db, "test_rules"), 0);
  EXPECT_EQ(countRows(*db, "mark_rules"), 0);
}

TEST_F(AdminCommandsTest, RulesAndMarkRulesInsertGetUpdateListDelete) {
  Catalogue cat{*db};
  const std::int64_t test = cat.test("Тест", 10);
  const std::int64_t base = installBase("4200000000000123", "Алгебра", "Дроби");

  const Reply rule = run("test_rules", "insert",
                         "[{\"id_base\":" + std::to_string(base) + ",\"quest_count\":10,\"ball\":2,\"id_test\":" +
                             std::to_string(test) + "}]");
  ASSERT_TRUE(lumora::StartsWith(rule.data(), "OK ")) << rule.data();
  const std::int64_t ruleId = std::stoll(rule.data().substr(3));
  const auto rules = run("test_rules", "select", "", test).rows();
  ASSERT_EQ(lumora::rowCount(rules), 1);
  EXPECT_EQ(lumora::rowValue(rules, 0, "base_name"), "Алгебра, Дроби");
  EXPECT_EQ(lumora::rowValue(rules, 0, "quest_count"), "10");
  EXPECT_EQ(run("test_rules", "update", R"([{"quest_count":7}])", ruleId).data(), "OK");
  EXPECT_EQ(lumora::rowValue(run("test_rules", "get", "", ruleId).rows(), 0, "quest_count"), "7");
  EXPECT_EQ(run("test_rules", "get", "", ruleId).dType(), "record");

  const std::string mark = "[{\"id_test\":" + std::to_string(test) +
                           ",\"ball_from\":11,\"ball_to\":20,\"info\":\"Хорошо [БАЛЛ]\",\"result\":\"4\"}]";
  const std::string low = "[{\"id_test\":" + std::to_string(test) +
                          ",\"ball_from\":0,\"ball_to\":10,\"info\":\"Мало\",\"result\":\"3\"}]";
  const std::int64_t markId = std::stoll(run("mark_rules", "insert", mark).data().substr(3));
  run("mark_rules", "insert", low);
  const auto marks = run("mark_rules", "select", "", test).rows();
  ASSERT_EQ(lumora::rowCount(marks), 2);
  EXPECT_EQ(lumora::rowValue(marks, 0, "ball_from"), "0");  // ordered by range
  EXPECT_EQ(lumora::rowValue(marks, 1, "info"), "Хорошо [БАЛЛ]");
  EXPECT_EQ(run("mark_rules", "update", R"([{"result":"5"}])", markId).data(), "OK");
  EXPECT_EQ(lumora::rowValue(run("mark_rules", "get", "", markId).rows(), 0, "result"), "5");

  for (const char* table : {"test_rules", "mark_rules"}) {
    const Reply del = run(table, "delete", "", table == std::string("test_rules") ? ruleId : markId);
    EXPECT_EQ(del.dType(), "message") << table;
    EXPECT_EQ(del.data(), "OK") << table;
  }
  EXPECT_EQ(countRows(*db, "test_rules"), 0);
  EXPECT_EQ(countRows(*db, "mark_rules"), 1);
}

TEST_F(AdminCommandsTest, ClassesAndPupilsAreSoftDeletedAndAnswerStatusInPayload) {
  const Reply ins = run("groups", "insert", R"([{"name":"7А"}])");
  EXPECT_EQ(ins.dType(), "message");
  EXPECT_EQ(ins.data(), "OK");  // no id for classes
  EXPECT_EQ(ins.payload, "");
  run("groups", "insert", R"([{"name":"5Б"}])");
  const auto groups = run("groups", "select").rows();
  ASSERT_EQ(lumora::rowCount(groups), 2);
  EXPECT_EQ(lumora::rowValue(groups, 0, "name"), "5Б");
  const std::int64_t g = std::stoll(lumora::rowValue(groups, 1, "id"));

  const Reply upd = run("groups", "update", R"([{"name":"7Б"}])", g);
  EXPECT_EQ(upd.dType(), "message");
  EXPECT_EQ(upd.data(), "");
  EXPECT_EQ(upd.payload, "OK");
  EXPECT_EQ(lumora::rowValue(run("groups", "get", "", g).rows(), 0, "name"), "7Б");

  const std::string gid = std::to_string(g);
  EXPECT_EQ(run("users", "insert", "[{\"fio\":\"Иванов\",\"id_group\":" + gid + ",\"pass\":\"ABC\"}]").data(), "OK");
  EXPECT_EQ(run("users", "insert", "[{\"fio\":\"Петров\",\"id_group\":" + gid + ",\"pass\":\"\"}]").data(), "OK");
  EXPECT_EQ(run("users", "insert", "[{\"fio\":\"Сидоров\",\"id_group\":" + gid + "}]").data(), "OK");
  auto pupils = run("users", "select", "", g).rows();
  ASSERT_EQ(lumora::rowCount(pupils), 3);
  EXPECT_EQ(lumora::rowValue(pupils, 0, "pass"), "есть");  // never the password itself
  EXPECT_EQ(lumora::rowValue(pupils, 1, "pass"), "");
  EXPECT_EQ(lumora::rowValue(pupils, 2, "pass"), "");
  const std::int64_t ivanov = std::stoll(lumora::rowValue(pupils, 0, "id"));
  EXPECT_EQ(lumora::rowValue(run("users", "get", "", ivanov).rows(), 0, "pass"), "ABC");

  const Reply pupilUpd = run("users", "update", R"([{"fio":"Иванов Иван"}])", ivanov);
  EXPECT_EQ(pupilUpd.data(), "");
  EXPECT_EQ(pupilUpd.payload, "OK");

  const Reply pupilDel = run("users", "delete", "", ivanov);
  EXPECT_EQ(pupilDel.dType(), "message");
  EXPECT_EQ(pupilDel.data(), "");
  EXPECT_EQ(pupilDel.payload, "OK");
  pupils = run("users", "select", "", g).rows();
  EXPECT_EQ(lumora::rowCount(pupils), 2);
  const auto kept = run("users", "get", "", ivanov).rows();
  EXPECT_EQ(lumora::rowValue(kept, 0, "fio"), "Иванов Иван");
  EXPECT_EQ(lumora::rowValue(kept, 0, "deleted"), "1");

  EXPECT_EQ(run("groups", "delete", "", g).payload, "OK");
  EXPECT_EQ(lumora::rowCount(run("groups", "select").rows()), 1);
  EXPECT_EQ(lumora::rowValue(run("groups", "get", "", g).rows(), 0, "deleted"), "1");
  EXPECT_EQ(countRows(*db, "groups"), 2);
  EXPECT_EQ(countRows(*db, "users"), 3);
}

TEST_F(AdminCommandsTest, AbsentIdSelectsNothing) {
  Catalogue cat{*db};
  cat.test("Тест", 10);
  for (const char* table : {"tests", "test_rules", "mark_rules", "groups", "users"}) {
    const Reply r = run(table, "get", "", -1);
    EXPECT_EQ(r.dType(), "record") << table;
    EXPECT_EQ(r.payload, "[]") << table;
  }
}

TEST_F(AdminCommandsTest, ValuesAreStoredAsSentWithQuotesAndBackslashes) {
  const std::string names[] = {R"(Д'Артаньян "Атос")", R"(C:\Users\pupil)", R"(a\"b)", "&quot;&pal;",
                               "Robert'); DROP TABLE users;--"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const nlohmann::json record = nlohmann::json::array({{{"fio", name}, {"id_group", 1}}});
    ASSERT_EQ(run("users", "insert", record.dump()).data(), "OK");
    const std::string id = lumora::rowValue(rows(*db, "SELECT max(id) AS id FROM users"), 0, "id");
    EXPECT_EQ(lumora::rowValue(run("users", "get", "", std::stoll(id)).rows(), 0, "fio"), name);
    const nlohmann::json update = nlohmann::json::array({{{"fio", name + "!"}}});
    EXPECT_EQ(run("users", "update", update.dump(), std::stoll(id)).payload, "OK");
    EXPECT_EQ(lumora::rowValue(run("users", "get", "", std::stoll(id)).rows(), 0, "fio"), name + "!");
  }
  EXPECT_EQ(countRows(*db, "users"), 5);
}

TEST_F(AdminCommandsTest, RecordMembersOutsideTheColumnListAreRefusedWithoutEffect) {
  Catalogue cat{*db};
  const std::int64_t test = cat.test("Тест", 10);
  const std::int64_t group = cat.group("7А");
  const std::int64_t pupil = cat.pupil("Иванов", std::nullopt, group);
  const std::string bad[] = {
      R"([{"subject":"x","id":5}])",              // the key is the server's
      R"([{"subject":"x","subject=1 --":1}])",    // a name that would be SQL
      R"([{"deleted":0}])",                       // soft-delete flag: server only
      R"([{"Subject":"x"}])",                     // names compare exactly
      R"([{"subject":["x"]}])",                   // no column holds an array
      R"([{}])", R"([])", R"({"subject":"x"})", "not json", "",
  };
  const auto snapshot = [&] {
    return rows(*db, "SELECT * FROM tests").dump() + rows(*db, "SELECT * FROM groups").dump() +
           rows(*db, "SELECT * FROM users").dump() + rows(*db, "SELECT * FROM test_rules").dump() +
           rows(*db, "SELECT * FROM mark_rules").dump();
  };
  const std::string before = snapshot();
  for (const std::string& record : bad) {
    SCOPED_TRACE(record);
    // Insert with id: the whole reply is "ERROR".
    for (const char* table : {"tests", "test_rules", "mark_rules"})
      EXPECT_THROW(dispatchCommand(ctx, table, "insert", record, -1), std::exception) << table;
    EXPECT_EQ(run("tests", "update", record, test).data(), "ERROR");
    EXPECT_EQ(run("test_rules", "update", record, 1).data(), "ERROR");
    EXPECT_EQ(run("mark_rules", "update", record, 1).data(), "ERROR");
    EXPECT_EQ(run("groups", "insert", record).data(), "ERROR");
    EXPECT_EQ(run("users", "insert", record).data(), "ERROR");
    EXPECT_EQ(run("groups", "update", record, group).payload, "ERROR");
    EXPECT_EQ(run("users", "update", record, pupil).payload, "ERROR");
  }
  // A member of another table's list is outside this one's.
  EXPECT_EQ(run("groups", "update", R"([{"fio":"x"}])", group).payload, "ERROR");
  EXPECT_EQ(run("users", "update", R"([{"id_group":2,"deleted":1}])", pupil).payload, "ERROR");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AdminCommandsTest, FailingInsertWithIdThrowsAndStatusChangesSayError) {
  // A store that rejects the statement: the table is gone.
  db->justExecSQL("DROP TABLE mark_rules");
  EXPECT_THROW(dispatchCommand(ctx, "mark_rules", "insert", R"([{"result":"5"}])", -1), std::exception);
  EXPECT_EQ(run("mark_rules", "update", R"([{"result":"5"}])", 1).data(), "ERROR");
  EXPECT_EQ(run("mark_rules", "delete", "", 1).data(), "ERROR");
  EXPECT_TRUE(lumora::StartsWith(run("mark_rules", "select", "", 1).payload, "Ошибка выполнения запроса!\r\n"));
  // removeTest is all or nothing: the rules stay when the mark rules fail.
  Catalogue cat{*db};
  const std::int64_t t = cat.test("Тест", 10);
  cat.rule(t, 1, 5, 1);
  EXPECT_EQ(run("tests", "delete", "", t).data(), "ERROR");
  EXPECT_EQ(countRows(*db, "tests"), 1);
  EXPECT_EQ(countRows(*db, "test_rules"), 1);
}

TEST_F(AdminCommandsTest, WithoutAStoreEveryCommandFailsAsAWhole) {
  ctx.db = nullptr;
  EXPECT_THROW(dispatchCommand(ctx, "groups", "select", "", -1), std::exception);
  EXPECT_EQ(execStatus(ctx, "DELETE FROM groups"), "ERROR");
}

TEST(FillRecordTemplateTest, PlaceholdersBecomeNamesAndMarksWithValuesInOrder) {
  const struct {
    const char* table;
    const char* templ;
    const char* record;
    const char* sql;
    SqlParams params;
  } cases[] = {
      {"groups", "INSERT INTO groups(|fields|) VALUES (|values|)", R"([{"name":" 7A "}])",
       "INSERT INTO groups(name) VALUES (?)", {std::string("7A")}},
      {"groups", "UPDATE groups SET |data| WHERE id=?", R"([{"name":"7A"}])", "UPDATE groups SET name=? WHERE id=?",
       {std::string("7A")}},
      {"users", "INSERT INTO users(|fields|) VALUES (|values|)", R"([{"fio":"И","id_group":3,"pass":null}])",
       "INSERT INTO users(fio, id_group, pass) VALUES (?, ?, ?)",
       {std::string("И"), std::int64_t{3}, nullptr}},
      {"tests", "UPDATE tests SET |data| WHERE id=?", R"([{"enable":true,"version":2.5},{"id":1}])",
       "UPDATE tests SET enable=?, version=? WHERE id=?", {std::int64_t{1}, 2.5}},
      {"mark_rules", "|fields|;|values|;|data|", R"([{"info":"a","result":"b"}])",
       "info, result;?, ?;info=?, result=?",
       {std::string("a"), std::string("b"), std::string("a"), std::string("b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    std::string sql = c.templ;
    SqlParams params;
    ASSERT_TRUE(fillRecordTemplate(sql, c.table, c.record, params));
    EXPECT_EQ(sql, c.sql);
    EXPECT_EQ(params, c.params);
  }
  // Refused: nothing changes.
  std::string sql = "INSERT INTO groups(|fields|) VALUES (|values|)";
  SqlParams params{std::int64_t{9}};
  EXPECT_FALSE(fillRecordTemplate(sql, "groups", R"([{"name":"x","deleted":1}])", params));
  EXPECT_FALSE(fillRecordTemplate(sql, "bases", R"([{"subject":"x"}])", params));
  EXPECT_FALSE(fillRecordTemplate(sql, "groups", R"([{"name":18446744073709551615}])", params));
  EXPECT_EQ(sql, "INSERT INTO groups(|fields|) VALUES (|values|)");
  EXPECT_EQ(params, SqlParams{std::int64_t{9}});
  std::string unknown = "UPDATE groups SET |data| WHERE |id|";
  EXPECT_FALSE(fillRecordTemplate(unknown, "groups", R"([{"name":"x"}])", params));
}

}  // namespace

// What the shared records write is what the administrator program sends;
// the writable-column lists must take exactly those change objects, and the
// values must arrive as written (a 16-digit id_file, a password digest, no
// password at all).
TEST_F(AdminCommandsTest, RecordsOwnChangeObjectsPassTheColumnLists) {
  lumora::TTest test;
  test.subject = "Физика";
  test.time_limit = 25;
  test.id_file = 4512345678901234;
  test.version = 3;
  lumora::TPupil withPassword;
  withPassword.fio = "Иванов Иван";
  withPassword.id_group = 1;
  withPassword.pass = "12345";
  withPassword.passChanged = true;
  lumora::TPupil keepsPassword = withPassword;
  keepsPassword.passChanged = false;
  lumora::TRule rule;
  rule.id_test = 1;
  rule.id_base = 1;
  rule.quest_count = 10;
  rule.ball = 2;
  rule.id_file = 4512345678901299;
  nlohmann::json ruleWithoutFile = rule.AsJson();
  ruleWithoutFile.erase("id_file");
  lumora::TMarkRule mark;
  mark.id_test = 1;
  mark.ball_from = 15;
  mark.ball_to = 20;
  mark.info = "Отлично";
  mark.result = "5";

  const struct {
    const char* table;
    nlohmann::json change;
    bool accepted;
  } cases[] = {
      {"tests", test.AsJson(), true},
      {"users", withPassword.AsJson(), true},
      {"users", keepsPassword.AsJson(), true},
      {"test_rules", ruleWithoutFile, true},
      // A rule's id_file belongs to the test file, never to the rules table.
      {"test_rules", rule.AsJson(), false},
      {"mark_rules", mark.AsJson(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change.dump());
    std::string templ = "INSERT INTO t(|fields|) VALUES (|values|)";
    SqlParams params;
    EXPECT_EQ(fillRecordTemplate(templ, c.table, nlohmann::json::array({c.change}).dump(), params), c.accepted);
    EXPECT_EQ(params.size(), c.accepted ? c.change.size() : 0u);
  }

  // Through the commands: the values land as the records wrote them.
  run("tests", "insert", test.ToJson());
  EXPECT_EQ(lumora::rowValue(rows(*db, "SELECT id_file, time_limit FROM tests"), 0, "id_file"), "4512345678901234");
  Catalogue{*db}.group("7А");
  run("users", "insert", withPassword.ToJson());
  run("users", "insert", keepsPassword.ToJson());
  const auto pupils = rows(*db, "SELECT pass FROM users ORDER BY id");
  EXPECT_EQ(lumora::rowValue(pupils, 0, "pass"), PasswordHash("12345"));
  EXPECT_EQ(lumora::rowValue(pupils, 1, "pass"), "");
}
