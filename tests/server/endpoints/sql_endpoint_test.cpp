// \sql.jsn, called directly: switched off by default, the request hash, and
// nothing but one query reaching the catalogue.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Md5.h"
#include "core/Text.h"
#include "server/endpoints/SqlEndpoint.h"
#include "server/store/Database.h"

namespace fs = std::filesystem;

namespace {

// Hash as a client makes it: four filler characters, the digest of
// word1 + length + word2, four more.
std::string clientHash(const std::string& checkText) {
  // The digest sits between exactly four filler characters on each side. A lowercased digest is
  // refused, so the letter case that Md5ToHex produces is part of a valid hash.
  return "abcd" + lumora::Md5ToHex(lumora::Md5OfText(checkText)) + "wxyz";
}

// Each test gets its own SQLite file in its own folder. The file holds one group named '5А', a
// connected Database points at it, and the endpoint is switched on with the words rosen and
// kaktus.
class SqlEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests never share a database file.
    dir_ = fs::temp_directory_path() /
           ("lumora_sqljsn_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that stopped before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path path = dir_ / "database.dbs";
    sqlite3* raw = nullptr;
    // The schema and row are written through raw sqlite3, so the fixture data does not depend on
    // the Database under test.
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE groups(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, deleted INTEGER DEFAULT 0);"
                           "INSERT INTO groups(name) VALUES('5А');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    std::string error;
    // ctx_.db only borrows this pointer. db_ owns the database and is declared before ctx_, so it
    // is destroyed after ctx_.
    ASSERT_TRUE(db_->Connect(path.string(), error)) << error;
    ctx_.db = db_.get();
    // Tests change or erase these entries afterwards, and each test starts again from this map.
    ctx_.settings.ini = {{"sql/enabled", "1"}, {"sql/word1", "rosen"}, {"sql/word2", "kaktus"}};
  }
  void TearDown() override {
    // Disconnect comes first so the database file is closed before its folder is deleted.
    db_->Disconnect();
    fs::remove_all(dir_);
  }

  // Calls the handler directly with a GET to /sql.jsn, with no listener or routing involved.
  HttpReply send(std::vector<std::pair<std::string, std::string>> params) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/sql.jsn";
    request.params = std::move(params);
    HttpReply reply;
    HandleSqlEndpoint(ctx_, request, reply);
    return reply;
  }

  fs::path dir_;
  std::unique_ptr<Database> db_ = CreateSqliteDatabase();
  ServerContext ctx_;
};

TEST_F(SqlEndpointTest, OffUnlessTheSettingSwitchesItOn) {
  const std::string sql = "SELECT name FROM groups";  // 23 characters
  // Only the exact value "1" switches the endpoint on. Each of these values, and an absent key,
  // gives 403 even though the hash is valid.
  for (const char* enabled : {"", "0", "yes", "true"}) {
    ctx_.settings.ini["sql/enabled"] = enabled;
    HttpReply reply = send({{"sql", sql}, {"hash", clientHash("rosen23kaktus")}});
    EXPECT_EQ(reply.status, 403) << enabled;
    EXPECT_EQ(reply.text, "ERROR - access denied");
  }
  ctx_.settings.ini.erase("sql/enabled");
  EXPECT_EQ(send({{"sql", sql}, {"hash", clientHash("rosen23kaktus")}}).status, 403);
}

TEST_F(SqlEndpointTest, AnswersAQueryWithAValidHash) {
  const std::string sql = "SELECT name FROM groups";  // 23 characters
  HttpReply reply = send({{"sql", sql}, {"hash", clientHash("rosen23kaktus")}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
  // Rows come back as a JSON array of objects keyed by column name.
  EXPECT_EQ(reply.text, R"([{"name":"5А"}])");  // UTF-8, no byte-order mark

  // Parameter names are matched without regard to case.
  EXPECT_EQ(send({{"SQL", sql}, {"Hash", clientHash("rosen23kaktus")}}).text, R"([{"name":"5А"}])");
}

TEST_F(SqlEndpointTest, RefusesMissingParametersAndBadHashes) {
  const std::string sql = "SELECT name FROM groups";
  const std::string good = clientHash("rosen23kaktus");
  const std::string digest = lumora::Md5ToHex(lumora::Md5OfText("rosen23kaktus"));
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    const char* reply;
  } cases[] = {
      {{{"hash", good}}, "ERROR - SQL NOT FOUND"},
      {{}, "ERROR - SQL NOT FOUND"},
      {{{"sql", sql}}, "ERROR - HASH NOT FOUND"},
      {{{"sql", sql}, {"hash", clientHash("rosen24kaktus")}}, "ERROR - HASH INVALID"},
      {{{"sql", sql}, {"hash", clientHash("kaktus23rosen")}}, "ERROR - HASH INVALID"},
      {{{"sql", sql}, {"hash", digest}}, "ERROR - HASH INVALID"},                      // no filler
      {{{"sql", sql}, {"hash", "abc" + digest + "wxyz"}}, "ERROR - HASH INVALID"},     // filler too short
      {{{"sql", sql}, {"hash", "abcd" + lumora::AsciiLower(digest) + "wxyz"}}, "ERROR - HASH INVALID"},
      {{{"sql", sql + " "}, {"hash", good}}, "ERROR - HASH INVALID"},
      {{{"sql", sql}, {"hash", "abcd"}}, "ERROR - HASH INVALID"},
  };
  // Missing sql is reported before a missing hash. Any hash that does not match word1, the length
  // and word2 exactly is invalid, including one whose sql gained a trailing space.
  for (const auto& c : cases) EXPECT_EQ(send(c.params).text, c.reply);

  // Without configured words no hash is valid, not even one made of nothing.
  ctx_.settings.ini.erase("sql/word1");
  // Without word1, neither the full hash nor hashes built with an empty word1 are accepted.
  EXPECT_EQ(send({{"sql", sql}, {"hash", good}}).text, "ERROR - HASH INVALID");
  EXPECT_EQ(send({{"sql", sql}, {"hash", clientHash("23kaktus")}}).text, "ERROR - HASH INVALID");
  EXPECT_EQ(send({{"sql", sql}, {"hash", clientHash("23")}}).text, "ERROR - HASH INVALID");
}

// Both counts are accepted. For example, "SELECT name\r\nFROM groups" is 11 + 2 + 11 = 24
// characters, or 23 when its CR LF pair counts as one.
TEST_F(SqlEndpointTest, LengthCountsCharactersAndMayLeaveOutLineBreaks) {
  struct Case {
    std::string sql;
    int length;        // in characters
    int lessBreaks;    // that length less the line breaks
  } cases[] = {
      {"SELECT name\r\nFROM groups", 24, 23},
      {"SELECT name\r\nFROM groups\r\n", 26, 24},
      {"SELECT name\r\nFROM\r\ngroups", 25, 23},
      // A final lone LF opens no new line and is no CR LF: it is not counted.
      {"SELECT name FROM groups\n", 24, 24},
      {"SELECT name\nFROM groups\n", 24, 23},
      {"SELECT name FROM groups WHERE name<>'Ёж'", 40, 40},
  };
  for (const auto& c : cases) {
    for (int n : {c.length, c.lessBreaks}) {
      HttpReply reply = send({{"sql", c.sql}, {"hash", clientHash("rosen" + std::to_string(n) + "kaktus")}});
      // A reply starting with "[" is a result array, so the hash was accepted.
      EXPECT_EQ(reply.text->rfind("[", 0), 0u) << c.sql << " with " << n << ": " << *reply.text;
    }
    const int bytes = static_cast<int>(c.sql.size());
    // The byte count is checked only where it differs from the character count. 'Ёж' takes two
    // bytes per letter, giving 42 bytes against 40 characters, and a hash built on 42 is refused.
    if (bytes != c.length) {
      EXPECT_EQ(send({{"sql", c.sql}, {"hash", clientHash("rosen" + std::to_string(bytes) + "kaktus")}}).text,
                "ERROR - HASH INVALID");
    }
  }
}

TEST_F(SqlEndpointTest, RunsOnlyOneQueryAndNeverWrites) {
  const char* statements[] = {
      "DELETE FROM groups",
      "UPDATE groups SET name='x'",
      "INSERT INTO groups(name) VALUES('x')",
      "SELECT 1; DELETE FROM groups",
      "DROP TABLE groups",
      "ATTACH DATABASE '/tmp/other.dbs' AS other",
  };
  for (const char* sql : statements) {
    // The length is counted in UTF-16 units, which matches the character count the endpoint
    // expects.
    const std::string length = std::to_string(lumora::Utf8ToUtf16(sql).size());
    HttpReply reply = send({{"sql", sql}, {"hash", clientHash("rosen" + length + "kaktus")}});
    // Every statement carries a valid hash, so the fixed error prefix shows the statement itself
    // was refused at execution.
    EXPECT_EQ(reply.text->rfind("Ошибка выполнения запроса!\r\n", 0), 0u) << sql << ": " << *reply.text;
  }
  std::string answer;
  // Reading back through the Database shows the table still exists and still holds only the
  // original row.
  ASSERT_TRUE(db_->SelectSQL("SELECT name FROM groups", {}, answer));
  EXPECT_EQ(answer, R"([{"name":"5А"}])");
}

}  // namespace
