// The PostgreSQL store: statements written once for both dialects give the
// same answers on both, transactions, the shared locks, connecting. The
// tests that need a database server run when LUMORA_TEST_PG_URL names one
// (the suite's second run under ctest) and are skipped otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/server/TestInstallation.h"
#include "server/store/CatalogueChanges.h"
#include "server/store/Database.h"
#include "server/store/PostgresDatabase.h"
#include "server/store/RowUtils.h"
#include "server/store/SharedAttempts.h"
#include "server/store/StoreCopy.h"

namespace fs = std::filesystem;
using lumora::test::freshPostgresSchema;
using lumora::test::makeSqliteCatalogue;
using lumora::test::postgresTestUrl;

namespace {

TEST(PostgresDialect, QuestionMarksBecomeNumberedParameters) {
  const struct {
    const char* sql;
    bool insert;
    const char* text;
    int count;
  } cases[] = {
      {"SELECT * FROM users WHERE id=? AND pass=?", false, "SELECT * FROM users WHERE id=$1 AND pass=$2", 2},
      // Marks inside texts, quoted names and comments are no parameters.
      {"SELECT '?', \"a?b\" FROM t WHERE x=? -- why?\n AND y=?", false,
       "SELECT '?', \"a?b\" FROM t WHERE x=$1 -- why?\n AND y=$2", 2},
      {"SELECT 'it''s ?' WHERE a=?", false, "SELECT 'it''s ?' WHERE a=$1", 1},
      // An insert answers its new key.
      {"INSERT INTO groups(name) VALUES(?);", true, "INSERT INTO groups(name) VALUES($1) RETURNING id", 1},
      {"INSERT INTO groups(name) VALUES(?) RETURNING name", true, "INSERT INTO groups(name) VALUES($1) RETURNING name", 1},
      {"UPDATE groups SET name=? WHERE id=?", false, "UPDATE groups SET name=$1 WHERE id=$2", 2},
  };
  for (const auto& c : cases) {
    int count = -1;
    EXPECT_EQ(lumora::pg::TranslateStatement(c.sql, c.insert, count), c.text) << c.sql;
    EXPECT_EQ(count, c.count) << c.sql;
  }
}

TEST(PostgresDialect, NumbersReadAsTheSqliteStoreWritesThem) {
  const struct {
    const char* text;
    unsigned type;
    const char* out;
  } cases[] = {
      {"46000.5", 701, "46000.5"},  {"46000", 701, "46000"},   {"1e-05", 701, "0.00001"},
      {"12", 1700, "12"},           {"3.3333333333333333", 1700, "3.3333333333333335"},
      {"t", 16, "1"},               {"f", 16, "0"},            {"0042", 25, "0042"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumora::pg::NormaliseNumber(c.text, c.type), c.out) << c.text;
}

class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (postgresTestUrl().empty()) GTEST_SKIP() << "LUMORA_TEST_PG_URL is not set";
    url_ = freshPostgresSchema();
    std::string error;
    ASSERT_TRUE(pg_->Connect(url_, error)) << error;
    dir_ = fs::temp_directory_path() / ("lumora_pg_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    sqlite_ = makeSqliteCatalogue(dir_ / "database.dbs");
  }
  void TearDown() override {
    if (sqlite_) sqlite_->Disconnect();
    pg_->Disconnect();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string url_;
  fs::path dir_;
  std::unique_ptr<Database> pg_ = CreatePostgresDatabase();
  std::unique_ptr<Database> sqlite_;
};

TEST_F(PostgresStoreTest, TheServersStatementsAnswerAlikeOnBothStores) {
  // Each step builds on the rows the steps before it left; params bound.
  const struct {
    const char* sql;
    SqlParams params;
  } steps[] = {
      {"INSERT INTO groups(name, deleted) VALUES(?, 0)", {std::string("5Б")}},
      {"INSERT INTO groups(name, deleted) VALUES(?, 0)", {std::string("5а")}},
      {"INSERT INTO groups(name, deleted) VALUES(?, 0)", {std::string("Ёлки")}},
      {"INSERT INTO groups(name, deleted) VALUES(?, 0)", {std::string("ель")}},
      {"SELECT * FROM groups WHERE deleted=0 ORDER BY name COLLATE NAMES", {}},
      {"INSERT INTO users(fio, pass, id_group, deleted) VALUES(?, ?, ?, 0)",
       {std::string("Иванов \"Ваня\""), nullptr, std::int64_t{1}}},
      {"INSERT INTO users(fio, pass, id_group, deleted) VALUES(?, ?, ?, 0)",
       {std::string("Петров"), std::string("PW"), std::int64_t{2}}},
      {"SELECT id, fio, iif((pass IS NULL) OR (pass=''),'','1') as pass FROM users ORDER BY fio COLLATE NAMES", {}},
      {"SELECT Count(*) as res FROM users WHERE id=? AND (pass=? OR (?='' AND pass IS NULL))",
       {std::int64_t{1}, std::string(""), std::string("")}},
      {"SELECT fio, groups.name as groupname FROM users, groups WHERE users.id_group=groups.id ORDER BY users.id", {}},
      {"INSERT INTO sessions(id_user, id_test, time_start, time_end, time_limit, status, created, info) "
       "VALUES(?, ?, ?, ?, ?, 0, ?, ?)",
       {std::int64_t{1}, std::int64_t{3}, std::int64_t{1000}, std::int64_t{1600}, std::int64_t{600}, 46000.25,
        std::string("127.0.0.1")}},
      {"SELECT id, created, info, time_end - time_start AS span FROM sessions WHERE time_limit>0 AND (time_end+10<?)",
       {std::int64_t{2000}}},
      {"INSERT INTO results(id_user, user_name, id_test, ball, maxball, created) VALUES(?, ?, ?, ?, ?, ?)",
       {std::int64_t{1}, std::string("Иванов"), std::int64_t{3}, std::int64_t{7}, std::int64_t{10}, 46000.5}},
      {"INSERT INTO results(id_user, user_name, id_test, ball, maxball, created) VALUES(?, ?, ?, ?, ?, ?)",
       {std::int64_t{2}, std::string("Петров"), std::int64_t{3}, std::int64_t{4}, std::int64_t{10}, 46001.0}},
      {"SELECT SUM(ball) AS s, MIN(created) AS first, (user_name || ', ' || id_test) AS who FROM results "
       "GROUP BY user_name, id_test ORDER BY user_name COLLATE NAMES",
       {}},
      {"SELECT id FROM results WHERE created>=? AND created<=? ORDER BY id DESC LIMIT 50", {46000.4, 46000.6}},
      {"UPDATE groups SET deleted=1 WHERE id=?", {std::int64_t{2}}},
      {"UPDATE groups SET deleted=1 WHERE id=?", {std::int64_t{99}}},
      {"DELETE FROM sessions WHERE id=?", {std::int64_t{1}}},
      {"SELECT * FROM sessions", {}},
      {"SELECT id, num, summa FROM (SELECT MIN(id) AS id, MIN(id) AS num, SUM(ball) AS summa FROM results "
       "GROUP BY id_test) AS grouped ORDER BY id",
       {}},
  };
  for (const auto& step : steps) {
    const std::string want = sqlite_->ParseSQL(step.sql, step.params);
    EXPECT_EQ(pg_->ParseSQL(step.sql, step.params), want) << step.sql;
  }
  // An insert that inserts nothing answers "0" and fails on both.
  std::string answer;
  EXPECT_FALSE(pg_->InsertSQL("INSERT INTO groups(name) SELECT name FROM groups WHERE id=?", {std::int64_t{77}}, answer));
  EXPECT_EQ(answer, "0");
  // A failure answers the same first line.
  EXPECT_TRUE(pg_->ParseSQL("SELECT nothing FROM nowhere").starts_with("Ошибка выполнения запроса!\r\n"));
}

TEST_F(PostgresStoreTest, TransactionsCommitRollBackAndNeverClaimAnAbortedCommit) {
  EXPECT_TRUE(pg_->Transaction([&] { return pg_->ParseSQL("INSERT INTO groups(name) VALUES('a')") == "1"; }));
  EXPECT_FALSE(pg_->Transaction([&] {
    pg_->ParseSQL("INSERT INTO groups(name) VALUES('b')");
    return false;
  }));
  // A statement failed inside, the work carried on and said yes: the
  // server rolled it all back, and the store must not answer success.
  EXPECT_FALSE(pg_->Transaction([&] {
    pg_->ParseSQL("INSERT INTO groups(name) VALUES('c')");
    pg_->ParseSQL("INSERT INTO nowhere VALUES(1)");
    return true;
  }));
  // A nested transaction undoes only its own part.
  EXPECT_TRUE(pg_->Transaction([&] {
    pg_->ParseSQL("INSERT INTO groups(name) VALUES('d')");
    EXPECT_FALSE(pg_->Transaction([&] {
      pg_->ParseSQL("INSERT INTO groups(name) VALUES('e')");
      return false;
    }));
    return true;
  }));
  EXPECT_EQ(pg_->ParseSQL("SELECT name FROM groups ORDER BY id"), R"([{"name":"a"},{"name":"d"}])");
}

TEST_F(PostgresStoreTest, ASharedLockHoldsAcrossConnectionsUntilReleased) {
  auto other = CreatePostgresDatabase();
  std::string error;
  ASSERT_TRUE(other->Connect(url_, error)) << error;
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  std::atomic<bool> gotItAfterRelease{false};
  pg_->LockShared(-1, 42);
  std::thread waiter([&] {
    holding = true;
    other->LockShared(-1, 42);  // another server's thread: waits
    gotItAfterRelease = released.load();
    other->UnlockShared(-1, 42);
  });
  while (!holding) std::this_thread::yield();
  // Another key is free meanwhile.
  other->LockShared(-1, 43);
  other->UnlockShared(-1, 43);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  released = true;
  pg_->UnlockShared(-1, 42);
  waiter.join();
  EXPECT_TRUE(gotItAfterRelease);
  other->Disconnect();
}

TEST_F(PostgresStoreTest, ReadOnlySelectRefusesWritesAndSecondStatements) {
  pg_->ParseSQL("INSERT INTO groups(name) VALUES('a')");
  std::string answer;
  EXPECT_TRUE(pg_->ReadOnlySelect("SELECT name FROM groups", answer)) << answer;
  EXPECT_EQ(answer, R"([{"name":"a"}])");
  for (const char* sql : {"SELECT 1; DELETE FROM groups", "SELECT nextval('groups_id_seq')",
                          "delete from groups", "SELECT 1 FROM groups FOR UPDATE"}) {
    EXPECT_FALSE(pg_->ReadOnlySelect(sql, answer)) << sql;
    EXPECT_TRUE(answer.starts_with("Ошибка выполнения запроса!")) << sql;
  }
  EXPECT_EQ(pg_->ParseSQL("SELECT count(*) AS n FROM groups"), R"([{"n":"1"}])");
}

TEST_F(PostgresStoreTest, PasswordComesFromItsFileAndIsNeverShown) {
  auto db = CreatePostgresDatabase((dir_ / "missing-password").string());
  std::string error;
  EXPECT_FALSE(db->Connect(url_, error));
  EXPECT_NE(error.find("missing-password"), std::string::npos) << error;

  // A password written into the URL stays out of the message.
  auto withPassword = CreatePostgresDatabase();
  EXPECT_FALSE(withPassword->Connect("postgresql://nobody-here:s3cret-word@127.0.0.1:1/none", error));
  EXPECT_EQ(error.find("s3cret-word"), std::string::npos) << error;
  EXPECT_TRUE(error.starts_with("Ошибка открытия базы данных")) << error;
}

TEST_F(PostgresStoreTest, AnEmptyDatabaseGetsTheTablesOnce) {
  // Connect made them; a second server connecting finds them and adds none.
  auto other = CreatePostgresDatabase();
  std::string error;
  ASSERT_TRUE(other->Connect(url_, error)) << error;
  EXPECT_EQ(other->ParseSQL("SELECT count(*) AS n FROM sessions"), R"([{"n":"0"}])");
  other->Disconnect();
}

TEST_F(PostgresStoreTest, CopyingAnInstallationKeepsEveryRowAndNumberAndRefusesASecondCopy) {
  lumora::test::Catalogue cat{*sqlite_};
  const auto group = cat.group("9А");
  cat.pupil("Сидорова", std::string("x"), group);
  cat.pupil("Орлов", std::nullopt, group);
  const auto test = cat.test("Физика", 20);
  cat.markRule(test, 0, 5, "Хорошо: |ball|", "4");
  const SqlParams session = {std::int64_t{1}, test, std::int64_t{100}, std::int64_t{1300}, std::int64_t{1200},
                             46001.75, std::string("10.0.0.7")};
  const std::string insertSession =
      "INSERT INTO sessions(id_user, id_test, time_start, time_end, time_limit, status, created, info) "
      "VALUES(?, ?, ?, ?, ?, 0, ?, ?)";
  lumora::test::insertRow(*sqlite_, insertSession, session);
  const auto graded = lumora::test::insertRow(*sqlite_, insertSession, session);
  lumora::test::insertRow(*sqlite_, insertSession, session);
  // The highest session was graded and deleted: its number names files
  // and must never come again.
  sqlite_->ParseSQL("DELETE FROM sessions WHERE id=3");
  lumora::test::insertRow(*sqlite_, "INSERT INTO results(id_user, user_name, id_session, ball, created, info) VALUES(?, ?, ?, ?, ?, ?)",
                          {std::int64_t{1}, std::string("Сидорова"), graded, std::int64_t{5}, 46001.8, nullptr});
  sqlite_->ParseSQL("DELETE FROM sessions WHERE id=" + std::to_string(graded));
  sqlite_->Disconnect();

  std::string report, error;
  ASSERT_TRUE(CopyStore((dir_ / "database.dbs").string(), *pg_, report, error)) << error;
  EXPECT_NE(report.find("users: 2\n"), std::string::npos) << report;
  EXPECT_NE(report.find("sessions: 1\n"), std::string::npos) << report;

  auto source = CreateSqliteDatabase();
  ASSERT_TRUE(source->Connect((dir_ / "database.dbs").string(), error)) << error;
  for (const char* query : {"SELECT * FROM users ORDER BY id", "SELECT * FROM sessions ORDER BY id",
                            "SELECT * FROM results ORDER BY id", "SELECT * FROM mark_rules ORDER BY id",
                            "SELECT * FROM tests ORDER BY id", "SELECT * FROM groups ORDER BY id"})
    EXPECT_EQ(pg_->ParseSQL(query), source->ParseSQL(query)) << query;
  source->Disconnect();
  EXPECT_EQ(pg_->ParseSQL(insertSession, session), "4");

  // A second run finds rows and refuses, leaving them as they are.
  EXPECT_FALSE(CopyStore((dir_ / "database.dbs").string(), *pg_, report, error));
  EXPECT_NE(error.find("не пуста"), std::string::npos) << error;
  EXPECT_EQ(pg_->ParseSQL("SELECT count(*) AS n FROM users"), R"([{"n":"2"}])");
}

TEST_F(PostgresStoreTest, AGuesserRotatingBetweenServersMeetsOneCount) {
  using namespace std::chrono;
  auto other = CreatePostgresDatabase();
  std::string error;
  ASSERT_TRUE(other->Connect(url_, error)) << error;
  AttemptPolicy policy;
  policy.freeFailures = 2;
  policy.firstDelay = seconds(1);
  policy.maxDelay = seconds(8);
  policy.forgetAfter = minutes(10);
  std::int64_t wallMs = 1'700'000'000'000;
  auto clock = [&] { return wallMs; };
  // Two servers, each with its own limiter and its own store connection.
  AttemptLimiter serverA(policy), serverB(policy);
  serverA.share(MakeStoreAttemptRecords(*pg_), "pupil-target|", clock);
  serverB.share(MakeStoreAttemptRecords(*other), "pupil-target|", clock);

  const milliseconds expected[] = {0s, 0s, 1s, 2s, 4s, 8s, 8s};
  int i = 0;
  for (const auto wait : expected) {
    AttemptLimiter& guessedAt = (i++ % 2 == 0) ? serverA : serverB;
    guessedAt.failed("10.0.0.9|user:5");
    EXPECT_EQ(serverA.retryAfter("10.0.0.9|user:5"), wait) << "failure " << i;
    EXPECT_EQ(serverB.retryAfter("10.0.0.9|user:5"), wait) << "failure " << i;
    EXPECT_EQ(serverB.retryAfter("10.0.0.9|user:6"), 0ms);
    wallMs += wait.count();
  }
  // The right password on one server clears the count on both.
  serverB.succeeded("10.0.0.9|user:5");
  serverA.failed("10.0.0.9|user:5");
  EXPECT_EQ(serverB.retryAfter("10.0.0.9|user:5"), 0ms);
  // Long enough after the last failure the count starts again.
  serverA.failed("10.0.0.9|user:5");
  serverA.failed("10.0.0.9|user:5");
  EXPECT_EQ(serverA.retryAfter("10.0.0.9|user:5"), 1s);
  wallMs += duration_cast<milliseconds>(minutes(11)).count();
  serverB.failed("10.0.0.9|user:5");
  EXPECT_EQ(serverA.retryAfter("10.0.0.9|user:5"), 0ms);

  // The store gone: each server still counts in its own memory.
  other->Disconnect();
  for (int k = 0; k < 3; ++k) serverB.failed("addr:10.0.0.10");
  EXPECT_GT(serverB.retryAfter("addr:10.0.0.10"), 0ms);
}

TEST_F(PostgresStoreTest, AChangeOnOneServerIsSeenByTheOthers) {
  auto other = CreatePostgresDatabase();
  std::string error;
  ASSERT_TRUE(other->Connect(url_, error)) << error;
  CatalogueWatch watchHere(*pg_), watchThere(*other);
  EXPECT_FALSE(watchThere.changed());  // the first look only reads
  EXPECT_FALSE(watchHere.changed());
  NoteCatalogueChange(*pg_);
  NoteCatalogueChange(*pg_);
  EXPECT_TRUE(watchThere.changed());
  EXPECT_FALSE(watchThere.changed()) << "each change is told once";
  EXPECT_TRUE(watchHere.changed());
  // A store out of reach: nothing kept is trusted.
  other->Disconnect();
  EXPECT_TRUE(watchThere.changed());
}

}  // namespace
