// Tests moving between servers through HTTP: download as a test file,
// installation as a new test and over an existing one, and installations
// that must leave the catalogue as it was.
#include <sstream>

#include "records/CatalogueRecords.h"
#include "tests/server/install_fixture.h"
#include "server/store/Database.h"

using namespace lumora::test;

namespace {

// Parses a test file. A failed parse is recorded as a test failure, but the default-built test is
// still returned.
lumora::TTest readTestFile(const std::string& bytes) {
  std::stringstream s(bytes);
  lumora::TTest test;
  EXPECT_TRUE(test.LoadFromStream(s));
  return test;
}

// The rows of the three catalogue tables as JSON. The defaulted == compares all three.
struct CatalogueState {
  nlohmann::json tests, rules, marks;
  bool operator==(const CatalogueState&) const = default;
};

// Ordering by id keeps two snapshots of unchanged tables equal.
CatalogueState stateOf(Database& db) {
  return {rows(db, "SELECT * FROM tests ORDER BY id"), rows(db, "SELECT * FROM test_rules ORDER BY id"),
          rows(db, "SELECT * FROM mark_rules ORDER BY id")};
}

class TestTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    physics = pictureBase({}, "Физика", "Оптика");
    chemistry = pictureBase({}, "Химия", "Кислоты");
    ASSERT_EQ(source.installBase(*physics).body, "OK");
    ASSERT_EQ(source.installBase(*chemistry).body, "OK");
    Catalogue cat{source.db()};
    // The test is created with a subject containing quotes and a time limit of 25.
    testId = cat.test("Итоговая \"работа\"", 25, true, true, false, false);
    // Rules are called with a question count and then a score, as the download check shows:
    // physics 2 questions worth 3 each, chemistry 1 worth 5.
    cat.rule(testId, findRow(source, *physics), 2, 3);
    cat.rule(testId, findRow(source, *chemistry), 1, 5);
    cat.markRule(testId, 0, 5, "Плохо", "2");
    cat.markRule(testId, 6, 11, "Отлично", "5");
    std::string answer;
    // attempt_limit is set directly in SQL, and the download must carry it.
    ASSERT_TRUE(source.db().ExecSQL("UPDATE tests SET attempt_limit=2 WHERE id=?", {testId}, answer)) << answer;
  }

  // Looks up a base's row id by its file id. std::stoll throws if no row matched.
  static std::int64_t findRow(InstallServer& s, const TQuestionBase& base) {
    return std::stoll(rowValue(rows(s.db(), "SELECT id FROM bases WHERE id_file=?", {std::to_string(base.FInfo.id)}),
                               0, "id"));
  }

  // The test file of testId from the source server.
  std::string download() {
    const auto r = source.get("/gettest.cmd?id=" + std::to_string(testId) + "&code=7");
    EXPECT_EQ(r.status, 200);
    return r.body;
  }

  static Response install(InstallServer& s, const std::string& file, const std::string& id) {
    EXPECT_EQ(s.upload("555.dat", file).body, "OK");
    // Uploads the file as "555.dat", then installs it over test id, where -1 means a new test.
    Response r = s.get("/installtest.cmd?filename=555.dat&id=" + id + "&code=7");
    // Installed, the upload is not kept; refused, it stays for another try.
    EXPECT_EQ(std::filesystem::exists(s.temporary() / "555.dat"), r.body != "OK") << r.body;
    return r;
  }

  InstallServer source;
  std::unique_ptr<TQuestionBase> physics, chemistry;
  std::int64_t testId = 0;
};

TEST_F(TestTransferTest, DownloadCarriesRulesByBaseIdentity) {
  // Rules in the file name bases by their file id, not by the source's row ids.
  const lumora::TTest test = readTestFile(download());
  EXPECT_EQ(test.subject, "Итоговая \"работа\"");
  EXPECT_EQ(test.time_limit, 25);
  EXPECT_EQ(test.shuffle, 1);
  EXPECT_EQ(test.attempt_limit, 2);
  ASSERT_EQ(test.Rules.size(), 2u);
  EXPECT_EQ(test.Rules[0].id_file, physics->FInfo.id);
  EXPECT_EQ(test.Rules[0].quest_count, 2);
  EXPECT_EQ(test.Rules[1].id_file, chemistry->FInfo.id);
  EXPECT_EQ(test.Rules[1].ball, 5);
  ASSERT_EQ(test.MarkRules.size(), 2u);
  EXPECT_EQ(test.MarkRules[1].info, "Отлично");
}

TEST_F(TestTransferTest, DownloadRequests) {
  // An id of zero or below gives an empty body. An id that is not a number, or no id at all, gives
  // the parameter error. An unknown id gives "ERROR".
  EXPECT_EQ(source.get("/gettest.cmd?id=0").body, "");
  EXPECT_EQ(source.get("/gettest.cmd?id=-4").body, "");
  EXPECT_EQ(source.get("/gettest.cmd?id=abc").body, "ERROR - not all parameters set");
  EXPECT_EQ(source.get("/gettest.cmd").body, "ERROR - not all parameters set");
  EXPECT_EQ(source.get("/gettest.cmd?id=" + std::to_string(testId + 100)).body, "ERROR");
}

TEST_F(TestTransferTest, NewTestOnAnotherServerPointsToItsOwnRows) {
  const std::string file = download();
  InstallServer target;
  // Another base first, so that the row ids differ from the source's.
  ASSERT_EQ(target.installBase(*pictureBase({}, "Биология", "Клетка")).body, "OK");
  ASSERT_EQ(target.installBase(*chemistry).body, "OK");
  ASSERT_EQ(target.installBase(*physics).body, "OK");

  ASSERT_EQ(install(target, file, "-1").body, "OK");
  const auto tests = rows(target.db(), "SELECT * FROM tests");
  ASSERT_EQ(rowCount(tests), 1);
  EXPECT_EQ(rowValue(tests, 0, "subject"), "Итоговая \"работа\"");
  // The installed test starts switched off, with show_answers 0, while attempt_limit is carried
  // over.
  EXPECT_EQ(rowValue(tests, 0, "enable"), "0") << "an installed test waits switched off";
  EXPECT_EQ(rowValue(tests, 0, "show_answers"), "0");
  EXPECT_EQ(rowValue(tests, 0, "attempt_limit"), "2");
  const std::string newId = rowValue(tests, 0, "id");
  const auto rules = rows(target.db(), "SELECT * FROM test_rules WHERE id_test=? ORDER BY id", {std::stoll(newId)});
  ASSERT_EQ(rowCount(rules), 2);
  // Each rule is mapped through its file id to the target's own row for that base.
  EXPECT_EQ(rowValue(rules, 0, "id_base"), std::to_string(findRow(target, *physics)));
  EXPECT_EQ(rowValue(rules, 1, "id_base"), std::to_string(findRow(target, *chemistry)));
  EXPECT_NE(findRow(target, *physics), findRow(source, *physics));
  EXPECT_EQ(rowCount(rows(target.db(), "SELECT * FROM mark_rules WHERE id_test=?", {std::stoll(newId)})), 2);
}

TEST_F(TestTransferTest, ReinstallWithIdReplacesRulesAndKeepsTheRow) {
  // Switched off and given a stray rule on the server since.
  std::string answer;
  // The file is downloaded after the test is switched off and a third mark rule is added. A rule
  // added after the download is the stray one that must vanish.
  source.db().ExecSQL("UPDATE tests SET enable=0 WHERE id=?", {testId}, answer);
  Catalogue{source.db()}.markRule(testId, 12, 20, "Лишнее", "6");
  const std::string file = download();
  Catalogue{source.db()}.rule(testId, findRow(source, *physics), 9, 9);

  // Installing over testId keeps the row and replaces its rules with the file's two rules and
  // three mark rules.
  ASSERT_EQ(install(source, file, std::to_string(testId)).body, "OK");
  const auto tests = rows(source.db(), "SELECT * FROM tests");
  ASSERT_EQ(rowCount(tests), 1);
  EXPECT_EQ(rowValue(tests, 0, "id"), std::to_string(testId));
  EXPECT_EQ(rowValue(tests, 0, "enable"), "0");
  EXPECT_EQ(rowCount(rows(source.db(), "SELECT * FROM test_rules WHERE id_test=?", {testId})), 2);
  EXPECT_EQ(rowCount(rows(source.db(), "SELECT * FROM mark_rules WHERE id_test=?", {testId})), 3);
  const auto now = readTestFile(download()).Rules;
  const auto sent = readTestFile(file).Rules;
  ASSERT_EQ(now.size(), sent.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(now[i].id_file, sent[i].id_file);
    EXPECT_EQ(now[i].quest_count, sent[i].quest_count);
    EXPECT_EQ(now[i].ball, sent[i].ball);
  }
}

TEST_F(TestTransferTest, FailedInstallationsLeaveTheCatalogueAsItWas) {
  const std::string file = download();
  lumora::TTest orphan = readTestFile(file);
  // No base with file id 42 is installed here, so this rule cannot be mapped.
  orphan.Rules[1].id_file = 42;  // a base this server never had
  std::stringstream orphanFile;
  orphan.SaveToStream(orphanFile);

  struct Case {
    const char* what;
    std::string file;
    std::string id;
    std::string reply;
  };
  // Every case must fail without touching tests, test_rules or mark_rules. An id that is not a
  // number fails at parameter parsing; the other cases fail during the install.
  const std::vector<Case> cases = {
      {"rule names a missing base", orphanFile.str(), "-1", "ERROR"},
      {"missing base, over a test", orphanFile.str(), std::to_string(testId), "ERROR"},
      {"no such test", file, std::to_string(testId + 50), "ERROR"},
      {"test id zero", file, "0", "ERROR"},
      {"not a test file", "\xEF\xBB\xBF{\"subject\":\"x\"}\r\n", "-1", "ERROR"},
      {"empty file", "", "-1", "ERROR"},
      {"id not a number", file, "1x", "ERROR - not all parameters set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CatalogueState before = stateOf(source.db());
    EXPECT_EQ(install(source, c.file, c.id).body, c.reply);
    EXPECT_TRUE(stateOf(source.db()) == before);
  }
  // A file name with nothing uploaded under it answers "ERROR".
  EXPECT_EQ(source.get("/installtest.cmd?id=-1&filename=none.dat").body, "ERROR");
}

TEST_F(TestTransferTest, RowRefusedHalfwayRollsEverythingBack) {
  const std::string file = download();
  // Inserts into mark_rules are made to fail, both for a new test and over the existing one.
  // Whatever was written before that must be rolled back, and the old rules of testId kept.
  RefuseWrites(source.db(), "refuse_marks", "INSERT", "mark_rules");
  for (const std::string& id : {std::string("-1"), std::to_string(testId)}) {
    SCOPED_TRACE(id);
    const CatalogueState before = stateOf(source.db());
    EXPECT_EQ(install(source, file, id).body, "ERROR");
    EXPECT_TRUE(stateOf(source.db()) == before) << "no test row, no rules, old rules kept";
  }
}

}  // namespace
