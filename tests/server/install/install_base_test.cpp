// Installing question bases through HTTP, hostile containers, and the check
// and repair of installed bases.
#include <filesystem>
#include <set>
#include <sstream>

#include "core/FileUtils.h"
#include "server/install/BaseCheck.h"
#include "server/install/BaseInstall.h"
#include "tests/server/install_fixture.h"
#include "server/store/Database.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

// Reads a whole file into a string. The result of ReadWholeFile is not checked, so the caller just
// compares whatever was read.
std::string fileBytes(const fs::path& p) {
  std::string bytes;
  lumora::ReadWholeFile(p.string(), bytes);
  return bytes;
}

// The first install comes from a hand-built container and the second from installBase with a
// changed base. The row must be updated in place, keeping its id, and the files replaced, with no
// leftovers in bases/ or temporary/.
TEST(InstallBase, SameBaseTwiceKeepsOneUpdatedRowAndTheSameFiles) {
  InstallServer s;
  auto base = pictureBase({"a1.emf", "b2.emf"});
  const std::string id = std::to_string(base->FInfo.id);
  const Entries pictures{{"a1.emf", "first picture"}, {"b2.emf", "second picture"}};
  // Container entry names use backslashes: the document is "<id>.jsc" and each picture is
  // "<id>\<name>".
  const std::string container = containerBytes({{id + ".jsc", documentBytes(*base, s.root() / "work")},
                                                 {id + "\\a1.emf", "first picture"},
                                                 {id + "\\b2.emf", "second picture"}});
  ASSERT_EQ(s.installContainer(id, container).body, "OK");

  auto rows = s.baseRows();
  ASSERT_EQ(rowCount(rows), 1);
  const std::string rowId = rowValue(rows, 0, "id");
  EXPECT_EQ(rowValue(rows, 0, "id_file"), id);
  EXPECT_EQ(rowValue(rows, 0, "subject"), "Физика");
  EXPECT_EQ(rowValue(rows, 0, "theme"), "Оптика");
  EXPECT_EQ(rowValue(rows, 0, "author"), "Петров");
  // The base from pictureBase carries three questions, as quest_count here and QuestionsCount
  // below both expect.
  EXPECT_EQ(rowValue(rows, 0, "quest_count"), "3");
  EXPECT_EQ(rowValue(rows, 0, "version"), "3");
  EXPECT_EQ(fileBytes(s.bases() / id / "a1.emf"), "first picture");
  EXPECT_EQ(fileBytes(s.bases() / id / "b2.emf"), "second picture");
  // The uploaded container itself is kept beside the document as "<id>.packbase".
  EXPECT_EQ(fileBytes(s.bases() / (id + ".packbase")), container);
  EXPECT_FALSE(fs::exists(s.temporary() / id / (id + ".packbase"))) << "the upload is removed once installed";
  std::unique_ptr<TQuestionBase> loaded;
  ASSERT_TRUE(LoadBase(loaded, (s.bases() / (id + ".jsc")).string()));
  EXPECT_EQ(loaded->QuestionsCount(), 3);

  // The same base, changed by its author, installed over the first one.
  base->FInfo.theme = "Оптика \"линзы\" \\ зеркала";
  base->FInfo.version = 4;
  auto extra = makeQuestion(kKindOne, "Ещё вопрос", {{"1", 0}, {"2", 0}});
  // The key is the question's first variant, so the extra question is a complete one and counts: 3
  // + 1 gives the 4 checked below.
  extra->SetKey(variantIds(*extra, {0}));
  base->addQuestion(std::move(extra));
  ASSERT_EQ(s.installBase(*base, pictures).body, "OK");

  rows = s.baseRows();
  ASSERT_EQ(rowCount(rows), 1) << "a reinstalled base keeps its one row";
  // Same row id as before the reinstall: the old row is updated, not deleted and re-added.
  EXPECT_EQ(rowValue(rows, 0, "id"), rowId);
  EXPECT_EQ(rowValue(rows, 0, "theme"), "Оптика \"линзы\" \\ зеркала") << "texts are stored as they are";
  EXPECT_EQ(rowValue(rows, 0, "quest_count"), "4");
  EXPECT_EQ(rowValue(rows, 0, "version"), "4");
  ASSERT_TRUE(LoadBase(loaded, (s.bases() / (id + ".jsc")).string()));
  EXPECT_EQ(loaded->QuestionsCount(), 4);

  // Nothing but the base's own files under bases/.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(s.bases()))
    names.insert(fs::relative(e.path(), s.bases()).string());
  // Exactly five entries are allowed: the picture folder, its two pictures, the document and the
  // kept container.
  EXPECT_EQ(names, (std::set<std::string>{id, id + "/a1.emf", id + "/b2.emf", id + ".jsc", id + ".packbase"}));
  // No staging folder left behind.
  for (const auto& e : fs::directory_iterator(s.temporary()))
    EXPECT_EQ(e.path().filename().string().find(".install"), std::string::npos);
}

TEST(InstallBase, PictureMissingFromTheContainerIsLoggedAndSkipped) {
  InstallServer s;
  std::vector<std::pair<std::string, std::string>> converted;
  // convertPicture is replaced by a recorder that always succeeds, so the test sees each
  // conversion without running a real converter.
  s.ctx().convertPicture = [&](const std::string& from, const std::string& to, std::string&) {
    converted.emplace_back(from, to);
    return true;
  };
  auto base = pictureBase({"here.emf", "gone.emf"});
  const std::string id = std::to_string(base->FInfo.id);
  // Only "here.emf" is in the container. "gone.emf" is named by the base but has no bytes, so it
  // must not stop the install.
  ASSERT_EQ(s.installBase(*base, {{"here.emf", "x"}}).body, "OK");
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0].first, (s.bases() / id / "here.emf").string());
  // The target in images/ is the picture's full name with ".jpg" appended, not a replaced
  // extension.
  EXPECT_EQ(converted[0].second, (s.images() / "here.emf.jpg").string());
  bool logged = false;
  // Any log line naming the skipped picture is enough.
  for (const auto& line : s.log()) logged = logged || line.find("gone.emf") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Containers that are no base, or whose entries would land outside bases/:
// "ERROR", and nothing anywhere changes.
TEST(InstallBase, HostileContainersChangeNothing) {
  auto base = pictureBase({"p.emf"});
  const std::string id = std::to_string(base->FInfo.id);
  // This server only produces the document bytes. Each case below gets a fresh server, so no case
  // sees another's effects.
  InstallServer probe;
  const std::string doc = documentBytes(*base, probe.root() / "work");
  struct Case {
    const char* what;
    std::string container;
  };
  // The cases are entries that climb out with "..", absolute and drive-letter names, a file placed
  // where the picture folder must go, a document that is no base, a container cut to half the
  // document's length, and an empty file.
  const std::vector<Case> cases = {
      {"climbing picture", containerBytes({{id + ".jsc", doc}, {"..\\x", "evil"}})},
      {"climbing document", containerBytes({{"..\\x", doc}})},
      {"deep climb", containerBytes({{id + ".jsc", doc}, {id + "\\..\\..\\..\\x", "evil"}})},
      {"absolute entry", containerBytes({{id + ".jsc", doc}, {"/tmp/lumora-evil", "evil"}})},
      {"drive letter", containerBytes({{id + ".jsc", doc}, {"C:\\x", "evil"}})},
      {"file over folder", containerBytes({{id + ".jsc", doc}, {id, "file"}, {id + "\\p.emf", "p"}})},
      {"not a base", containerBytes({{id + ".jsc", "not scrambled json"}, {id + "\\p.emf", "p"}})},
      {"truncated", containerBytes({{id + ".jsc", doc}, {id + "\\p.emf", "picture"}}).substr(0, doc.size() / 2)},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallServer s;
    // An existing file under bases/ gives the snapshot something that must survive untouched.
    s.server().root().writeFile("bases/1.jsc", "another base");
    // The upload itself is accepted; the refusal must come from installbase.cmd.
    ASSERT_EQ(s.upload(id + "\\" + id + ".packbase", c.container).body, "OK");
    const auto before = snapshot(s.root());
    EXPECT_EQ(s.get("/installbase.cmd?filename=" + percentEncode(id + "\\" + id + ".packbase")).body, "ERROR");
    EXPECT_EQ(snapshot(s.root()), before);
    EXPECT_EQ(countRows(s.db(), "bases"), 0);
    // The absolute entry must not have been written outside the server root either.
    EXPECT_FALSE(fs::exists("/tmp/lumora-evil"));
  }
}

TEST(InstallBase, InstallBaseRequests) {
  InstallServer s;
  // An empty filename and a file not in temporary/ both answer "ERROR".
  EXPECT_EQ(s.get("/installbase.cmd?filename=&code=1").body, "ERROR");
  EXPECT_EQ(s.get("/installbase.cmd?filename=missing.packbase").body, "ERROR");
  auto base = pictureBase({});
  const std::string id = std::to_string(base->FInfo.id);
  ASSERT_EQ(s.upload("plain.packbase", containerBytes({{id + ".jsc", documentBytes(*base, s.root() / "w")}})).body,
            "OK");
  EXPECT_EQ(s.get("/installbase.cmd?filename=plain.packbase").body, "OK") << "code may be missing";
  // findBaseRow maps a base's file id to its row id in bases, and gives -1 when no row has that
  // file id.
  EXPECT_EQ(findBaseRow(s.ctx(), base->FInfo.id), std::stoll(rowValue(s.baseRows(), 0, "id")));
  EXPECT_EQ(findBaseRow(s.ctx(), base->FInfo.id + 1), -1);
}

class BaseCheckTest : public ::testing::Test {
 protected:
  // The fixture installs three bases. testA has rules on the missing base and the intact one, and
  // testB only on the missing one. Deleting the missing base's document afterwards leaves its row,
  // container and picture folder behind.
  void SetUp() override {
    intact = pictureBase({}, "Химия", "Кислоты");
    damaged = pictureBase({}, "Физика", "Оптика");
    missing = pictureBase({"m.emf"}, "История", "Древний мир");
    // Each install is handed "m.emf", but only the missing base names that picture.
    for (auto* b : {&intact, &damaged, &missing}) ASSERT_EQ(s.installBase(**b, {{"m.emf", "m"}}).body, "OK");
    missingRow = findBaseRow(s.ctx(), missing->FInfo.id);
    damagedRow = findBaseRow(s.ctx(), damaged->FInfo.id);
    // Two tests drawing on the missing base, one also on the intact one.
    Catalogue cat{s.db()};
    testA = cat.test("A", 10);
    testB = cat.test("B", 10);
    cat.rule(testA, missingRow, 1, 1);
    cat.rule(testA, findBaseRow(s.ctx(), intact->FInfo.id), 1, 1);
    cat.rule(testB, missingRow, 1, 1);
    fs::remove(s.bases() / (std::to_string(missing->FInfo.id) + ".jsc"));
  }

  // Reads bases.status of one row as text.
  std::string status(std::int64_t row) {
    return rowValue(rows(s.db(), "SELECT status FROM bases WHERE id=?", {row}), 0, "status");
  }

  InstallServer s;
  std::unique_ptr<TQuestionBase> intact, damaged, missing;
  std::int64_t missingRow = 0, damagedRow = 0, testA = 0, testB = 0;
};

TEST_F(BaseCheckTest, DeletedDocumentIsFoundAndRepaired) {
  // checkBases returns the number of broken bases and stores a status per row: 3 for the deleted
  // document and 0 for a sound one.
  EXPECT_EQ(checkBases(s.ctx()), 1);
  EXPECT_EQ(status(missingRow), "3");
  EXPECT_EQ(status(damagedRow), "0");

  std::vector<std::string> shown;
  BaseCheckDialogs dialogs;
  dialogs.warning = [&](const std::string& t) { shown.push_back("warning:" + t); };
  dialogs.information = [&](const std::string& t) { shown.push_back("information:" + t); };
  dialogs.confirm = [&](const std::string& t) {
    shown.push_back("confirm:" + t);
    return true;
  };
  // The server is running (true), so the user is asked first. Because confirm answers true, the
  // repair runs and a report follows.
  btnCheckClick(s.ctx(), true, dialogs);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0],
            "confirm:Обнаружены ошибки в информационной базе заданий, часть файлов (1 шт.) повреждена или "
            "недоступна. Желаете исправить?");
  EXPECT_EQ(shown[1],
            "information:Внесены следующие изменения:\r\n- Информация и файлы базы удалены: История, Древний мир");

  const std::string id = std::to_string(missing->FInfo.id);
  // The repair removes the row, the container, the picture folder and every rule that drew on the
  // base.
  EXPECT_EQ(findBaseRow(s.ctx(), missing->FInfo.id), -1);
  EXPECT_FALSE(fs::exists(s.bases() / (id + ".packbase")));
  EXPECT_FALSE(fs::exists(s.bases() / id));
  EXPECT_EQ(countRows(s.db(), "bases"), 2);
  EXPECT_EQ(rowCount(rows(s.db(), "SELECT * FROM test_rules WHERE id_base=?", {missingRow})), 0);
  // testA keeps its one rule on the intact base.
  EXPECT_EQ(rowCount(rows(s.db(), "SELECT * FROM test_rules WHERE id_test=?", {testA})), 1);
  EXPECT_EQ(countRows(s.db(), "tests"), 2) << "tests stay, only their rules on the base go";

  shown.clear();
  // A second check right after the repair finds nothing to report.
  btnCheckClick(s.ctx(), true, dialogs);
  EXPECT_EQ(shown, std::vector<std::string>{"information:Проверка прошла успешно, ошибок не обнаружено"});
}

TEST_F(BaseCheckTest, StoppedServerAndAnswerNoChangeNothing) {
  std::vector<std::string> shown;
  BaseCheckDialogs dialogs;
  dialogs.warning = [&](const std::string& t) { shown.push_back(t); };
  dialogs.information = [&](const std::string& t) { shown.push_back(t); };
  dialogs.confirm = [&](const std::string& t) {
    shown.push_back(t);
    return false;
  };
  // With the server stopped (false), only one message is shown and no status is written: the
  // missing base still reads 0 rather than 3.
  btnCheckClick(s.ctx(), false, dialogs);
  EXPECT_EQ(shown, std::vector<std::string>{"Сервер остановлен, выполнение проверки не возможно"});
  EXPECT_EQ(status(missingRow), "0") << "a stopped server checks nothing";

  shown.clear();
  // Confirm answers false, so only the question is shown and every base and rule stays.
  btnCheckClick(s.ctx(), true, dialogs);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(countRows(s.db(), "bases"), 3);
  EXPECT_EQ(countRows(s.db(), "test_rules"), 3);
}

TEST_F(BaseCheckTest, DamagedDocumentCountsToo) {
  // An unreadable document counts as broken too, with status 2, so the count rises to 2.
  s.server().root().writeFile("bases/" + std::to_string(damaged->FInfo.id) + ".jsc", "garbage");
  EXPECT_EQ(checkBases(s.ctx()), 2);
  EXPECT_EQ(status(damagedRow), "2");
  std::string report;
  // removeBrokenBases returns the number removed. Its report joins one line per base with no
  // separator between them.
  EXPECT_EQ(removeBrokenBases(s.ctx(), report), 2);
  EXPECT_EQ(report,
            "- Информация и файлы базы удалены: Физика, Оптика"
            "- Информация и файлы базы удалены: История, Древний мир");
  EXPECT_EQ(countRows(s.db(), "bases"), 1);
}

TEST_F(BaseCheckTest, HeadlessCheckReportsAndRepairs) {
  std::ostringstream first;
  // RunBaseCheck returns 1 when broken bases are found and not repaired, 0 after a repair or a
  // clean check, and 2 when no database is open. Its output uses "\n" where the dialogs use
  // "\r\n".
  EXPECT_EQ(RunBaseCheck(s.ctx(), false, first), 1);
  EXPECT_NE(first.str().find("(1 шт.)"), std::string::npos) << first.str();
  EXPECT_NE(first.str().find("История, Древний мир"), std::string::npos);
  EXPECT_EQ(countRows(s.db(), "bases"), 3) << "without --repair nothing is removed";

  std::ostringstream repair;
  EXPECT_EQ(RunBaseCheck(s.ctx(), true, repair), 0);
  EXPECT_NE(repair.str().find("Внесены следующие изменения:\n- Информация и файлы базы удалены: История, Древний мир"),
            std::string::npos)
      << repair.str();
  EXPECT_EQ(countRows(s.db(), "bases"), 2);

  std::ostringstream again;
  EXPECT_EQ(RunBaseCheck(s.ctx(), false, again), 0);
  EXPECT_EQ(again.str(), "Проверка прошла успешно, ошибок не обнаружено\n");

  // A null db makes RunBaseCheck answer as for a stopped server. It is restored afterwards so the
  // fixture's context points at the database again.
  s.ctx().db = nullptr;
  std::ostringstream stopped;
  EXPECT_EQ(RunBaseCheck(s.ctx(), false, stopped), 2);
  EXPECT_EQ(stopped.str(), "Сервер остановлен, выполнение проверки не возможно\n");
  s.ctx().db = &s.db();
}

}  // namespace
