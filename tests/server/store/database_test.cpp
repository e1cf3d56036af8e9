// The SQLite catalogue store: statement dispatch, the row list JSON,
// transactions, threads, connecting, the schema and its upgrade, escaping.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "records/JsonRows.h"
#include "server/store/Database.h"
#include "server/store/NameCollation.h"
#include "server/store/RowUtils.h"
#include "server/store/RowsJson.h"
#include "server/store/SchemaUpgrade.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so the schema script is passed unchanged and two copied
// database files can be compared byte for byte.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a script on a new database file with the plain library, outside the
// code under test.
void makeDatabase(const fs::path& path, const std::string& script) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
  // The error text is copied before sqlite3_free releases it, so the assertion below can still
  // print it.
  std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  // The handle is closed before the assertion because a failing ASSERT returns from the function
  // at once.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

std::string pragmaText(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) + std::string("\n");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// The shipped schema script, found through the source directory macro, builds every fixture
// database and the copies that some tests make.
const std::string kSchemaPath = std::string(LUMORA_SOURCE_DIR) + "/server/store/schema/schema.sql";

// Each test gets its own directory, named after the process id and the test name, so tests and
// parallel runs never share a file.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumora_db_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a previous crashed run left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "database.dbs";
    makeDatabase(path_, readFile(kSchemaPath));
    std::string error;
    ASSERT_TRUE(db_->Connect(path_.string(), error)) << error;
  }
  void TearDown() override {
    db_->Disconnect();
    fs::remove_all(dir_);
  }

  // Returns the count as text, read from row 0, column "n", of the typed rows.
  std::string count(const std::string& table) {
    return selectRows(*db_, "SELECT count(*) AS n FROM " + table).value(0, "n");
  }

  fs::path dir_, path_;
  // The object is created with the fixture. ConnectionsNeverOutliveTheirDatabase replaces it, and
  // TearDown disconnects whichever object is current.
  std::unique_ptr<Database> db_ = CreateSqliteDatabase();
};

// The seven characters are the keyword plus its trailing space. An INSERT answers the new id, an
// UPDATE or DELETE the number of changed rows, a SELECT the row list, and anything else the empty
// string.
TEST_F(DatabaseTest, ParseSqlDispatchesOnTheFirstSevenCharactersUpperCased) {
  // Each step builds on the rows the steps before it left.
  struct Case {
    const char* sql;
    const char* answer;
  } cases[] = {
      {"insert into groups(name) values('5A')", "1"},
      {"Insert Into groups(name) values('6B')", "2"},
      {"select name from groups order by id", R"([{"name":"5A"},{"name":"6B"}])"},
      {"update groups set deleted=1 where id=2", "1"},
      {"UPDATE groups SET deleted=1 WHERE id=99", "0"},
      {"select id from groups where deleted=0", R"([{"id":"1"}])"},
      {"SELECT * FROM groups WHERE id=7", "[]"},
      // A tab after the keyword is not recognised: the statement runs, but
      // without an answer.
      {"SELECT\tname FROM groups", ""},
      {"INSERT\tINTO groups(name) VALUES('7C')", ""},
      {"select count(*) as n from groups", R"([{"n":"3"}])"},
      {"delete from groups where name='7C'", "1"},
      {"CREATE TABLE scratch(x)", ""},
      {"SELECT * FROM scratch", "[]"},
  };
  // The cases share one database and run in order. The INSERT with a tab still added "7C", so the
  // count reads 3 and the delete then answers 1.
  for (const auto& c : cases) EXPECT_EQ(db_->ParseSQL(c.sql), c.answer) << c.sql;
}

// Every value comes out as a JSON string: NULL as "", a whole real without ".0", 1/3 with sixteen
// digits. Columns keep the order of the select, and a quoted column name with a doubled quote
// comes out as x\"y.
TEST_F(DatabaseTest, RowListRendersEveryValueAsProperJsonText) {
  struct Case {
    const char* select;
    const char* json;
  } cases[] = {
      {"SELECT 'a\"b' AS v", R"([{"v":"a\"b"}])"},
      {"SELECT 'C:\\dir' AS v", R"([{"v":"C:\\dir"}])"},
      {"SELECT 'a' || char(9) || 'b' || char(10) || char(13) || char(1) AS v", R"([{"v":"a\tb\n\r\u0001"}])"},
      {"SELECT NULL AS v", R"([{"v":""}])"},
      {"SELECT 42 AS a, -7 AS b, 4200000000000123 AS c", R"([{"a":"42","b":"-7","c":"4200000000000123"}])"},
      {"SELECT 2.5 AS a, 45000.75 AS b, 3.0 AS c, 0.1 AS d", R"([{"a":"2.5","b":"45000.75","c":"3","d":"0.1"}])"},
      {"SELECT 1.0/3 AS v, 0.000001 AS w, -1234567.125 AS x", R"([{"v":"0.3333333333333333","w":"0.000001","x":"-1234567.125"}])"},
      {"SELECT 'Иванов Ёж' AS fio", R"([{"fio":"Иванов Ёж"}])"},
      {"SELECT CAST(x'41ff42' AS TEXT) AS v", "[{\"v\":\"A\xEF\xBF\xBD" "B\"}]"},
      {"SELECT 2 AS b, 1 AS a", R"([{"b":"2","a":"1"}])"},
      {"SELECT 1 AS \"x\"\"y\"", R"([{"x\"y":"1"}])"},
      {"SELECT 1 AS n UNION ALL SELECT 2", R"([{"n":"1"},{"n":"2"}])"},
  };
  for (const auto& c : cases) {
    std::string answer;
    EXPECT_TRUE(db_->SelectSQL(c.select, {}, answer)) << answer;
    EXPECT_EQ(answer, c.json) << c.select;
    // The parse is made without exceptions, so text that is not JSON shows up as a discarded value
    // rather than a throw.
    EXPECT_FALSE(nlohmann::json::parse(answer, nullptr, false).is_discarded()) << answer;
  }
}

// The name holds a quote, a semicolon, a statement and a comment marker. It reads back unchanged,
// and the groups table still exists.
TEST_F(DatabaseTest, ParamsAreBoundNotPasted) {
  const std::string name = "O'Brien \"7\" \\ ; DROP TABLE groups; --";
  std::string answer;
  ASSERT_TRUE(db_->InsertSQL("INSERT INTO groups(name) VALUES(?)", {name}, answer)) << answer;
  const Rows rows = selectRows(*db_, "SELECT name FROM groups WHERE id=?", {std::int64_t{1}});
  ASSERT_EQ(rows.count(), 1);
  EXPECT_EQ(rows.value(0, "name"), name);

  // Typed rows and the reply's row list carry the same texts.
  const Rows typed = selectRows(*db_, "SELECT id_user, created, info FROM sessions");
  // An empty result still reports its column names, in the order of the select.
  EXPECT_EQ(typed.count(), 0);
  EXPECT_EQ(typed.columns, (std::vector<std::string>{"id_user", "created", "info"}));

  // An integer, a double and a null are bound here. The null renders as "", in the reply text and
  // in the JSON built from typed rows alike.
  ASSERT_TRUE(db_->InsertSQL("INSERT INTO sessions(id_user, created, info) VALUES(?, ?, ?)",
                             {std::int64_t{5}, 45000.5, nullptr}, answer));
  EXPECT_EQ(db_->ParseSQL("SELECT id_user, created, info FROM sessions"),
            R"([{"id_user":"5","created":"45000.5","info":""}])");
  EXPECT_EQ(rowsToJson(selectRows(*db_, "SELECT id_user, created, info FROM sessions")),
            R"([{"id_user":"5","created":"45000.5","info":""}])");
}

TEST_F(DatabaseTest, InsertAnswersTheNewKeyOrTheCount) {
  std::string answer;
  EXPECT_TRUE(db_->InsertSQL("INSERT INTO tests(subject) VALUES('Алгебра')", {}, answer));
  EXPECT_EQ(answer, "1");
  EXPECT_TRUE(db_->InsertSQL("INSERT INTO tests(subject) VALUES('Физика')", {}, answer));
  EXPECT_EQ(answer, "2");
  // Inserting nothing is a failure that answers the count.
  EXPECT_FALSE(db_->InsertSQL("INSERT INTO tests(subject) SELECT subject FROM tests WHERE 0", {}, answer));
  EXPECT_EQ(answer, "0");
  // Groups is empty in this test, so copying it into itself inserts no rows and ParseSQL answers
  // the count "0".
  EXPECT_EQ(db_->ParseSQL("INSERT INTO groups(name) SELECT name FROM groups"), "0");
  // The defaults of a new row.
  EXPECT_EQ(db_->ParseSQL("SELECT enable, shuffle, time_limit, id_file FROM tests WHERE id=1"),
            R"([{"enable":"1","shuffle":"0","time_limit":"0","id_file":"0"}])");

  // ExecSQL answers the number of changed rows: both tests change, so the answer is "2".
  EXPECT_TRUE(db_->ExecSQL("UPDATE tests SET enable=0", {}, answer));
  EXPECT_EQ(answer, "2");
  EXPECT_TRUE(db_->ExecSQL("DELETE FROM tests WHERE id=?", {std::int64_t{1}}, answer));
  EXPECT_EQ(answer, "1");
}

// Every failure answers the fixed prefix followed by the library's message. A parameter count that
// is too low or too high both mention "parameters".
TEST_F(DatabaseTest, FailuresAnswerTheErrorText) {
  const std::string prefix = "Ошибка выполнения запроса!\r\n";
  struct Case {
    const char* sql;
    SqlParams params;
    const char* message;
  } cases[] = {
      {"SELECT * FROM nosuch", {}, "no such table: nosuch"},
      {"INSERT INTO nosuch VALUES(1)", {}, "no such table: nosuch"},
      {"UPDATE groups SET nosuch=1", {}, "no such column: nosuch"},
      {"SELECT 1; DELETE FROM groups", {}, "only one statement"},
      {"SELECT * FROM groups WHERE id=?", {}, "parameters"},
      {"SELECT * FROM groups", {std::int64_t{1}}, "parameters"},
  };
  for (const auto& c : cases) {
    std::string answer;
    bool ok = c.sql[0] == 'S'   ? db_->SelectSQL(c.sql, c.params, answer)
              : c.sql[0] == 'I' ? db_->InsertSQL(c.sql, c.params, answer)
                                : db_->ExecSQL(c.sql, c.params, answer);
    EXPECT_FALSE(ok) << c.sql;
    EXPECT_EQ(answer.rfind(prefix, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.message), std::string::npos) << answer;
    // A failing query gives typed rows whose count is -1, which tells a failure apart from an
    // empty result.
    EXPECT_EQ(selectRows(*db_, c.sql, c.params).count(), -1) << c.sql;
  }
  // justExecSQL only reports success or failure; an empty statement counts as a failure.
  EXPECT_FALSE(db_->justExecSQL("ALTER TABLE nosuch ADD COLUMN x"));
  EXPECT_FALSE(db_->justExecSQL(""));
  // A comment after the statement is not a second statement.
  EXPECT_EQ(db_->ParseSQL("SELECT 1 AS n; -- why"), R"([{"n":"1"}])");
}

TEST_F(DatabaseTest, TransactionCommitsOrRollsBack) {
  auto insert = [&](const char* name) {
    std::string answer;
    return db_->InsertSQL("INSERT INTO groups(name) VALUES(?)", {std::string(name)}, answer);
  };
  EXPECT_TRUE(db_->Transaction([&] { return insert("kept1") && insert("kept2"); }));
  // Returning false rolls the rows back.
  EXPECT_FALSE(db_->Transaction([&] { return insert("undone") && false; }));
  // An exception inside the body is caught, the rows are undone and the call answers false instead
  // of throwing.
  EXPECT_FALSE(db_->Transaction([&]() -> bool {
    insert("thrown");
    throw std::runtime_error("stop");
  }));
  // A failed inner transaction undoes only its own rows.
  EXPECT_TRUE(db_->Transaction([&] {
    insert("outer");
    EXPECT_FALSE(db_->Transaction([&] { return insert("inner") && false; }));
    EXPECT_TRUE(db_->Transaction([&] { return insert("inner kept"); }));
    return true;
  }));
  // Only "undone", "thrown" and "inner" are missing: the inner failure left "outer" and the later
  // inner commit in place.
  EXPECT_EQ(db_->ParseSQL("SELECT name FROM groups ORDER BY id"),
            R"([{"name":"kept1"},{"name":"kept2"},{"name":"outer"},{"name":"inner kept"}])");
}

// Six threads share one Database object. Each inserts rows under its own id_user, reads them back
// and runs its own transaction.
TEST_F(DatabaseTest, ThreadsWriteAndReadAtOnce) {
  constexpr int kThreads = 6, kRows = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        std::string answer;
        if (!db_->InsertSQL("INSERT INTO results(id_user, ball) VALUES(?, ?)",
                            {std::int64_t{t}, std::int64_t{i}}, answer))
          ++failures;
        // Right after its i-th insert a thread must see exactly i+1 rows of its own, so reads see
        // the thread's own writes at once.
        if (selectRows(*db_, "SELECT id FROM results WHERE id_user=?", {std::int64_t{t}}).count() != i + 1)
          ++failures;
        bool committed = db_->Transaction([&] {
          std::string a;
          return db_->ExecSQL("UPDATE results SET maxball=maxball+1 WHERE id_user=?", {std::int64_t{t}}, a);
        });
        if (!committed) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count("results"), std::to_string(kThreads * kRows));
  // Each thread writes balls 0 to 39, so the sum is 6 × 40 × 39 / 2 = 4680 over 240 distinct ids.
  EXPECT_EQ(db_->ParseSQL("SELECT count(DISTINCT id) AS n, sum(ball) AS s FROM results"),
            R"([{"n":")" + std::to_string(kThreads * kRows) + R"(","s":")" +
                std::to_string(kThreads * kRows * (kRows - 1) / 2) + R"("}])");
}

TEST_F(DatabaseTest, ConnectOpensWalAndRefusesOtherFiles) {
  // WAL mode is stored in the file itself, so a separate plain connection reads it back.
  EXPECT_EQ(pragmaText(path_, "PRAGMA journal_mode"), "wal\n");

  const fs::path text = dir_ / "notes.dbs";
  std::ofstream(text) << "this is not a database, only some text long enough for a header........";
  const fs::path missing = dir_ / "missing.dbs";
  // A text file fails with "file is not a database" and a missing path with "unable to open
  // database file", each after the path in the Russian heading.
  for (const auto& [path, message] : {std::pair{text, "file is not a database"},
                                      std::pair{missing, "unable to open database file"}}) {
    auto other = CreateSqliteDatabase();
    std::string error;
    EXPECT_FALSE(other->Connect(path.string(), error));
    EXPECT_EQ(error, "Ошибка открытия базы данных \"" + path.string() + "\"!\r\n" + message);
    // Statements then fail on their own connection.
    std::string answer;
    EXPECT_THROW(other->SelectSQL("SELECT 1", {}, answer), std::runtime_error);
    EXPECT_FALSE(other->justExecSQL("CREATE TABLE x(y)"));
    EXPECT_FALSE(other->Transaction([] { return true; }));
  }
  // A failed Connect does not create the missing file.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DatabaseTest, ConnectionsNeverOutliveTheirDatabase) {
  db_->ParseSQL("INSERT INTO groups(name) VALUES('only in the first file')");
  ASSERT_EQ(count("groups"), "1");

  const fs::path second = dir_ / "second.dbs";
  makeDatabase(second, readFile(kSchemaPath));
  // A new object, quite possibly at the old one's address, and the same
  // thread: the old file's connection must not be picked up again.
  db_.reset();
  db_ = CreateSqliteDatabase();
  std::string error;
  ASSERT_TRUE(db_->Connect(second.string(), error)) << error;
  EXPECT_EQ(count("groups"), "0");

  // Reconnecting the same object to the first file sees the first file.
  ASSERT_TRUE(db_->Connect(path_.string(), error)) << error;
  EXPECT_EQ(count("groups"), "1");

  // After Disconnect, statements throw instead of answering an error text.
  db_->Disconnect();
  std::string answer;
  EXPECT_THROW(db_->SelectSQL("SELECT 1", {}, answer), std::runtime_error);
}

// Only the one SELECT runs; each refused text answers the error prefix.
TEST_F(DatabaseTest, ReadOnlySelectRunsOneQueryAndNothingElse) {
  db_->ParseSQL("INSERT INTO groups(name) VALUES('5A')");
  std::string answer;
  EXPECT_TRUE(db_->ReadOnlySelect("select name from groups", answer));
  EXPECT_EQ(answer, R"([{"name":"5A"}])");

  const char* refused[] = {
      "DELETE FROM groups",
      "UPDATE groups SET name='x'",
      "SELECT 1; DELETE FROM groups",
      "SELECT 1;DROP TABLE groups",
      " DELETE FROM groups",
      "WITH g AS (SELECT 1) DELETE FROM groups",
      "SELECT load_extension('/tmp/x.so')",
      "SELECT * FROM pragma_journal_mode('delete')",
      "SELECT\t1",
  };
  for (const char* sql : refused) {
    EXPECT_FALSE(db_->ReadOnlySelect(sql, answer)) << sql;
    EXPECT_EQ(answer.rfind("Ошибка выполнения запроса!\r\n", 0), 0u) << sql << ": " << answer;
  }
  // The row count and the journal mode are both unchanged, so none of the refused statements ran.
  EXPECT_EQ(count("groups"), "1");
  EXPECT_EQ(pragmaText(path_, "PRAGMA journal_mode"), "wal\n");
}

// Upgrading a database that already has the current schema leaves its schema text exactly as it
// was, even when run twice.
TEST_F(DatabaseTest, UpgradeAddsMissingColumnsAndIsIdempotent) {
  const std::string schemaBefore = pragmaText(path_, "SELECT sql FROM sqlite_master ORDER BY name");
  EXPECT_TRUE(UpgradeSchema(*db_));
  EXPECT_TRUE(UpgradeSchema(*db_));
  EXPECT_EQ(pragmaText(path_, "SELECT sql FROM sqlite_master ORDER BY name"), schemaBefore);

  // A file from before the upgraded columns keeps its rows and gains them.
  const fs::path old = dir_ / "old.dbs";
  makeDatabase(old,
               "CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, id_user INTEGER, status INTEGER DEFAULT 0);"
               "CREATE TABLE results(id INTEGER PRIMARY KEY AUTOINCREMENT, test_name TEXT);"
               "INSERT INTO results(test_name) VALUES('Физика');"
               "CREATE TABLE tests(id INTEGER PRIMARY KEY AUTOINCREMENT, subject TEXT);"
               "INSERT INTO tests(subject) VALUES('Алгебра');");
  auto legacy = CreateSqliteDatabase();
  std::string error;
  ASSERT_TRUE(legacy->Connect(old.string(), error)) << error;
  // Before the upgrade the info column does not exist, so the answer is an error text rather than
  // a list.
  EXPECT_NE(legacy->ParseSQL("SELECT info FROM results").rfind("[", 0), 0u);
  EXPECT_TRUE(UpgradeSchema(*legacy));
  EXPECT_TRUE(UpgradeSchema(*legacy));
  // The existing row keeps its value, and the new info column reads as "".
  EXPECT_EQ(legacy->ParseSQL("SELECT test_name, info FROM results"), R"([{"test_name":"Физика","info":""}])");
  EXPECT_EQ(legacy->ParseSQL("SELECT info, created FROM sessions"), "[]");
  // Tests made before the attempt limit stay unlimited.
  EXPECT_EQ(legacy->ParseSQL("SELECT subject, attempt_limit FROM tests"),
            R"([{"subject":"Алгебра","attempt_limit":"0"}])");
}

TEST_F(DatabaseTest, SchemaServesTheServersJoins) {
  // The lookups of test assembly and the pupil lists, on the shipped schema.
  for (const char* sql : {
           "INSERT INTO groups(name) VALUES('5A')",
           "INSERT INTO users(fio, id_group) VALUES('Иванов', 1)",
           "INSERT INTO bases(id_file, subject, theme, author, quest_count, version) VALUES(4200000000000123, 'M', 'T', 'A', 10, 1)",
           "INSERT INTO tests(subject, id_file) VALUES('Тест', 9223372036854775807)",
           "INSERT INTO test_rules(id_test, id_base, quest_count, ball) VALUES(1, 1, 5, 2)",
       })
    ASSERT_EQ(db_->ParseSQL(sql), "1") << sql;
  // id_file of bases is text: inserted bare, compared quoted.
  EXPECT_EQ(db_->ParseSQL("SELECT id FROM bases WHERE id_file='4200000000000123'"), R"([{"id":"1"}])");
  // The largest signed 64-bit value is stored and read back exactly.
  EXPECT_EQ(db_->ParseSQL("SELECT id_file FROM tests"), R"([{"id_file":"9223372036854775807"}])");
  EXPECT_EQ(db_->ParseSQL("SELECT tst.id, subject, time_limit, SUM(tsr.quest_count) as quest_count FROM tests tst, "
                          "test_rules tsr WHERE tst.id=tsr.id_test AND enable=1 GROUP BY tst.id,subject,time_limit"),
            R"([{"id":"1","subject":"Тест","time_limit":"0","quest_count":"5"}])");
  // IIF turns a null or empty password into "" and any other password into "1", so the list never
  // carries the password itself.
  EXPECT_EQ(db_->ParseSQL("SELECT id, fio, IIF((pass IS NULL) OR (pass=''),'','1') as pass FROM users "
                          "WHERE deleted=0 AND id_group=1"),
            R"([{"id":"1","fio":"Иванов","pass":""}])");
}

// The directory is passed with a trailing slash, and the copy is made only from empty.dbs in that
// directory.
TEST(SchemaFiles, CreateDatabaseFromEmptyCopiesOnlyWhenMissing) {
  const fs::path dir = fs::temp_directory_path() / ("lumora_empty_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string programDir = dir.string() + "/";

  // Without empty.dbs the call fails and creates no database.dbs.
  EXPECT_FALSE(CreateDatabaseFromEmpty(programDir));  // no empty.dbs to copy
  EXPECT_FALSE(fs::exists(dir / "database.dbs"));

  makeDatabase(dir / "empty.dbs", readFile(kSchemaPath));
  EXPECT_TRUE(CreateDatabaseFromEmpty(programDir));
  EXPECT_EQ(readFile(dir / "database.dbs"), readFile(dir / "empty.dbs"));

  // An existing database.dbs is left untouched and still counts as success.
  std::ofstream(dir / "database.dbs", std::ios::trunc) << "kept";
  EXPECT_TRUE(CreateDatabaseFromEmpty(programDir));
  EXPECT_EQ(readFile(dir / "database.dbs"), "kept");
  // No temporary copy is left behind.
  EXPECT_FALSE(fs::exists(dir / "database.dbs.tmp"));
  fs::remove_all(dir);
}

// The SQL endpoint's answers are bounded: the writer turns false after the
// row that takes the answer past its limit, and not before.
TEST(RowsJson, LimitTurnsFalseAfterTheRowThatPassesIt) {
  // The limit counts bytes of the answer built so far, and the closing bracket is not included.
  struct Case {
    std::size_t limit;  // 0: none
    bool firstFits;     // [{"n":"1","t":""} is 17 bytes
    bool secondFits;    // ,{"n":"2","t":"x"} brings it to 35
  } cases[] = {{0, true, true}, {16, false, false}, {17, true, false}, {34, true, false}, {35, true, true}};
  for (const auto& c : cases) {
    lumora::store::RowsJsonWriter writer(c.limit);
    writer.column("n");
    writer.column("t");
    writer.beginRow();
    writer.cell("1");
    writer.cell("");
    EXPECT_EQ(writer.endRow(), c.firstFits) << c.limit;
    // After the writer turns false, the test adds no more rows.
    if (!c.firstFits) continue;
    writer.beginRow();
    writer.cell("2");
    writer.cell("x");
    EXPECT_EQ(writer.endRow(), c.secondFits) << c.limit;
    if (c.secondFits) {
      EXPECT_EQ(writer.finish(), R"([{"n":"1","t":""},{"n":"2","t":"x"}])") << c.limit;
    }
  }
}

// Only the exact, lower-case markers are replaced: "&quot;" becomes \" and "&pal;" becomes \\.
// "&amp;quot;" stays as it is, because it does not contain "&quot;".
TEST(Escaping, JsonEscapeGoesThroughTheMarkerWords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain Текст", "plain Текст"},
      {R"(a\b)", R"(a\\b)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {R"(\")", R"(\\\")"},
      {"&quot;", R"(\")"},
      {"&pal;", R"(\\)"},
      {"&QUOT; &Pal;", "&QUOT; &Pal;"},
      {"&amp;quot;", "&amp;quot;"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonEscape(c.in), c.out) << c.in;
}

// "\r\n" is one break but "\n\r" is two, and each lone \r, \f, \v or \n is a break. Spaces are
// replaced two at a time, so three spaces leave the last one plain. An existing "&apos;" is not
// escaped again.
TEST(Escaping, HtmlEscapeInItsOrder) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\r\nb", "a<br/>b"},
      {"a\n\rb", "a<br/><br/>b"},
      {"a\rb\fc\vd\ne", "a<br/>b<br/>c<br/>d<br/>e"},
      {"it's", "it&apos;s"},
      {R"(a "b" \c)", R"(a \"b\" \\c)"},
      {"a  b", "a&#160;&#160;b"},
      {"a   b", "a&#160;&#160; b"},
      {"a    b", "a&#160;&#160;&#160;&#160;b"},
      {"x &apos; y", "x &apos; y"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlEscape(c.in), c.out) << c.in;
}

}  // namespace

// Names compare the way people read them: letter case ignored in Latin and
// Cyrillic, "Ё" with "Е", digits and everything else by code point.
TEST(NameCollation, ComparesAsPeopleReadNames) {
  // The collation may return any integer, so only its sign is compared.
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"петров", "Петров", 0},   {"Ёжиков", "ежиков", 0}, {"Ёжиков", "Жуков", -1},
      {"Ёжиков", "Дятлов", 1},   {"7а", "7Б", -1},        {"7Б", "7в", -1},
      {"10А", "9А", -1},         {"Smith", "smith", 0},   {"abc", "ABD", -1},
      {"Иван", "Иванов", -1},    {"", "а", -1},           {"Я", "я", 0},
      {"\xFF", "\xFF", 0},       {"\xD0", "A", 1},
  };
  for (const auto& c : cases) {
    const int got = CompareNames(c.a, c.b);
    // Each pair is also checked swapped; the sign must flip. "10А" comes before "9А" because
    // digits compare by code point, and a prefix such as "Иван" comes first.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " / " << c.b;
    const int back = CompareNames(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
  }
}

// The collation is available to SQL under the name NAMES.
TEST_F(DatabaseTest, NamesSortAndGroupThroughTheCollation) {
  std::string answer;
  for (const char* name : {"7Б", "Ёлки", "7а", "дятлы", "Ели", "Жуки", "ели"})
    ASSERT_TRUE(db_->InsertSQL("INSERT INTO groups(name) VALUES(?)", {std::string(name)}, answer)) << answer;
  // Ties under the collation fall back to id, so "Ели" comes before "ели", its equal inserted
  // later. "Ёлки" follows them, because Ё equals Е and "и" sorts before "к".
  const Rows sorted = selectRows(*db_, "SELECT name FROM groups ORDER BY name COLLATE NAMES, id");
  std::vector<std::string> names;
  for (int i = 0; i < sorted.count(); ++i) names.push_back(sorted.value(i, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"7а", "7Б", "дятлы", "Ели", "ели", "Ёлки", "Жуки"}));
  // Grouping uses the same equality, so seven names give six groups.
  const Rows grouped =
      selectRows(*db_, "SELECT count(*) AS n FROM groups GROUP BY name COLLATE NAMES ORDER BY name COLLATE NAMES");
  ASSERT_EQ(grouped.count(), 6);
  EXPECT_EQ(grouped.value(3, "n"), "2");  // "Ели" and "ели"
}
