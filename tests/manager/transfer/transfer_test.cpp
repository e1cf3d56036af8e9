// Bases and tests moved through the window's tool buttons against real
// kvxServer processes: installing and replacing a base, carrying a test with
// its bases to a second server where a pupil then takes it, and downloads
// that fail without touching the file already there.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/manager/Screenshot.h"
#include "tests/manager/ManagerTestServer.h"
#include "tests/manager/ManagerUnderTest.h"
#include "tests/manager/ScriptedPrompts.h"
#include "core/BaseFiles.h"
#include "core/FileUtils.h"
#include "core/PackData.h"
#include "core/QuestionBase.h"
#include "protocol/HttpClient.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/connection/ServerSession.h"
#include "manager/transfer/Transfer.h"
#include "manager/transfer/TransferActions.h"
#include "manager/connection/WaitDialog.h"
#include "records/CatalogueRecords.h"
#include "records/JsonRows.h"

using namespace lumora;
using namespace lumora::manager;
using lumora::test::ManagerTestServer;
using lumora::test::ScriptedPrompts;

namespace {

// Adds two shortcuts to the manager under test: its transfer actions, and a file chooser that
// always answers with one path.
struct Manager : lumora::test::ManagerUnderTest {
  using ManagerUnderTest::ManagerUnderTest;
  // Dereferenced without a check, so the window must have its transfer actions.
  TransferActions& transfer() { return *window->transfer(); }
  void pick(const QString& path) {
    // The chooser's filter argument is ignored and the given path is returned.
    transfer().chooseOpenFile = [path](const QString&) { return path; };
  }
};

// A .packbase of count text questions (key "ответ") in folder; id 0 draws one.
QString writeBase(const QString& folder, const std::string& subject, const std::string& theme, int count,
                  std::int64_t id = 0) {
  TQuestionBase base;
  base.SetInfo(subject, theme, "pw", 0);
  // A non-zero id replaces the one TQuestionBase drew, which yields a second version of a base
  // already made.
  if (id != 0) base.Info().id = id;
  for (int i = 1; i <= count; ++i) {
    auto q = std::make_unique<TQuestion>();
    q->FQuestionType = "_Текст";
    q->SetQuestion(subject + ": вопрос " + std::to_string(i));
    q->FKey = "ответ";
    base.addQuestion(std::move(q));
  }
  // The pack is named by the base id, which is what baseIdOf reads back.
  const QString name = QString::number(base.Info().id);
  const QDir dir(folder);
  dir.mkpath(name);
  const std::string jsc = dir.filePath(name + ".jsc").toStdString();
  const QString pack = dir.filePath(name + ".packbase");
  // qFatal ends the whole test run when the base cannot be written.
  if (!base.saveToFile(jsc) || !PackBase(jsc, pack.toStdString())) qFatal("base not written");
  return pack;
}

// "123.packbase" gives 123. A name that is not a number gives 0.
std::int64_t baseIdOf(const QString& packPath) { return QFileInfo(packPath).completeBaseName().toLongLong(); }

std::string fileText(const QString& path) {
  std::string bytes;
  // Read errors are not reported: the text returned is then empty or partial.
  ReadWholeFile(path.toStdString(), bytes);
  return bytes;
}

void writeText(const QString& path, const std::string& text) {
  // Opened in binary mode so the bytes land as given; the temporary stream closes at the end of
  // the statement.
  std::ofstream(path.toStdString(), std::ios::binary) << text;
}

nlohmann::ordered_json listOf(const ManagerTestServer& server, const std::string& table) {
  return parseRows(server.admin().action(table, "select").record.data);
}

// Counts the rows whose field equals value.
int rowsWhere(const nlohmann::ordered_json& rows, const std::string& field, const std::string& value) {
  int n = 0;
  for (int i = 0; i < rowCount(rows); ++i) n += rowValue(rows, i, field) == value;
  return n;
}

// Returns the id of the first matching row, or -1.
std::int64_t idWhere(const nlohmann::ordered_json& rows, const std::string& field, const std::string& value) {
  for (int i = 0; i < rowCount(rows); ++i)
    if (rowValue(rows, i, field) == value) return std::stoll(rowValue(rows, i, "id"));
  return -1;
}

// A test of the given bases (question count and points each) with one
// mark rule, made through the catalogue commands.
std::int64_t makeTest(const ManagerTestServer& server, const std::string& subject, std::int64_t fileId,
                      const std::vector<std::tuple<std::int64_t, int, int>>& rules) {
  const protocol::AdminClient admin = server.admin();
  TTest test;
  test.subject = subject;
  test.id_file = fileId;
  // Every test made here has a 20-minute limit. A fileId of 0 makes a test without a file id.
  test.time_limit = 20;
  std::int64_t testId = -1;
  if (!protocol::newRowId(admin.action("tests", "insert", -1, test.ToJson()).record.data, testId)) return -1;
  // Bases are listed once, and each rule's id_base is looked up by the base's id_file. An id_file
  // that is not installed puts -1 in the rule.
  const auto bases = listOf(server, "bases");
  for (const auto& [idFile, count, ball] : rules) {
    nlohmann::json rule = {{"id_test", testId},
                           {"id_base", idWhere(bases, "id_file", std::to_string(idFile))},
                           {"quest_count", count},
                           {"ball", ball}};
    if (!admin.action("test_rules", "insert", -1, nlohmann::json::array({rule}).dump()).changed()) return -1;
  }
  // One band, 0 to 100, gives every score up to 100 the same mark.
  const nlohmann::json mark = {{"id_test", testId}, {"ball_from", 0}, {"ball_to", 100}, {"info", "Зачёт"},
                               {"result", "5"}};
  if (!admin.action("mark_rules", "insert", -1, nlohmann::json::array({mark}).dump()).changed()) return -1;
  return testId;
}

// The names inside a container.
QStringList entriesOf(const QString& packPath, const QString& into) {
  // Unpacks into the folder and returns the sorted file names there. A pack that will not unpack
  // gives an empty list.
  std::fstream file(packPath.toStdString(), std::ios::in | std::ios::binary);
  TPackData pack;
  pack.setStream(&file);
  if (!pack.unpack(QDir(into).absolutePath().toStdString() + "/")) return {};
  QStringList names = QDir(into).entryList(QDir::Files);
  names.sort();
  return names;
}

// At once: the wait window is grabbed while the transfer is under way.
void saveScreenshot(QWidget& widget, const QString& name) { lumora::test::saveScreenshot(widget, name, 0); }

}  // namespace

// One server is shared by all slots. The temporary folder holds every file the slots write, each
// slot in folders of its own.
class TransferAgainstServers : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;
  QTemporaryDir files;

 private slots:
  void initTestCase() {
    server = std::make_unique<ManagerTestServer>();
    server->start();
  }
  void cleanupTestCase() { server.reset(); }

  void proposedNamesAreSafe_data() {
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Физика Механика" << "Физика Механика";
    // Each slash, backslash, reserved character or control character becomes "_". Leading spaces
    // and dots are dropped, and so are trailing dots and spaces.
    QTest::newRow("separators") << "a/b\\c" << "a_b_c";
    QTest::newRow("reserved") << "что?*<>|:\"" << "что_______";
    QTest::newRow("control") << "таб\tконец\n" << "таб_конец_";
    QTest::newRow("leading dots") << " ..скрытый" << "скрытый";
    QTest::newRow("trailing dot") << "конец. " << "конец";
    // The separators make ".._.._etc", and dropping the leading dots leaves "_.._etc".
    QTest::newRow("climbing") << "../../etc" << "_.._etc";
    // When nothing is left, the fallback "Тест" given to safeFileName is used.
    QTest::newRow("nothing left") << " . " << "Тест";
  }
  void proposedNamesAreSafe() {
    QFETCH(QString, proposed);
    QTEST(safeFileName(proposed, "Тест"), "expected");
  }

  void baseIsInstalledReplacedOnlyWhenAskedAndRefusedWhenNoBase() {
    const QString first = writeBase(files.filePath("first"), "Физика", "Механика", 4);
    const std::int64_t id = baseIdOf(first);
    // The path the server would keep the upload under: temporary/<id>/<id>.packbase in its root.
    const QString uploaded =
        server->root() + "/temporary/" + QString::number(id) + "/" + QString::number(id) + ".packbase";
    Manager m(server->url());
    QVERIFY(m.window->selectTable(1));
    QString filter;
    // Records the filter the upload offered, besides answering with the base.
    m.transfer().chooseOpenFile = [&](const QString& f) {
      filter = f;
      return first;
    };
    m.window->toolAction("tlbUpload")->trigger();
    QCOMPARE(filter, kBaseFileFilter);
    QCOMPARE(m.prompts.shown, QStringList{"information: " + kBaseInstalled});
    // Row 0 of the refreshed list of bases carries the installed theme.
    QCOMPARE(m.window->model().value(0, "theme"), std::string("Механика"));
    // Installed and taken away: the server keeps no copy of the upload.
    QVERIFY(!QFile::exists(uploaded));

    // The same base again, with a new theme: asked first; No sends nothing.
    const QString second = writeBase(files.filePath("second"), "Физика", "Оптика", 6, id);
    m.pick(second);
    m.prompts.shown.clear();
    m.prompts.answer = [](const QString&) { return false; };
    m.window->toolAction("tlbUpload")->trigger();
    QCOMPARE(m.prompts.shown, QStringList{"question: " + kBaseExistsQuestion});
    QVERIFY(!QFile::exists(uploaded));
    // The No answer left the installed base and its theme as they were.
    QCOMPARE(rowsWhere(listOf(*server, "bases"), "theme", "Механика"), 1);

    m.prompts.shown.clear();
    // With no answer function set, the question is answered so that the install goes on, as the
    // two messages show.
    m.prompts.answer = {};
    m.window->toolAction("tlbUpload")->trigger();
    QCOMPARE(m.prompts.shown, (QStringList{"question: " + kBaseExistsQuestion, "information: " + kBaseInstalled}));
    const auto bases = listOf(*server, "bases");
    QCOMPARE(rowsWhere(bases, "id_file", std::to_string(id)), 1);
    QCOMPARE(rowsWhere(bases, "theme", "Оптика"), 1);
    // The window's list was reloaded and shows the new question count.
    QCOMPARE(rowsWhere(m.window->model().rows(), "quest_count", "6"), 1);
    m.window->resize(900, 500);
    // Gives the resized window time to paint before the screenshot.
    QTest::qWait(50);
    saveScreenshot(*m.window, "transfer-bases");

    // A file that is no base, and one that is gone, are refused with the
    // upload's message and nothing is asked.
    const QString notBase = files.filePath("not.packbase");
    writeText(notBase, "это не база");
    // A file that is not a base and a path that does not exist both give the same upload error.
    for (const QString& path : {notBase, files.filePath("missing.packbase")}) {
      m.pick(path);
      m.prompts.shown.clear();
      m.window->toolAction("tlbUpload")->trigger();
      QCOMPARE(m.prompts.shown, QStringList{"error: " + kBaseUploadFailed});
    }
  }

  void testTravelsWithItsBasesToAnotherServerAndIsTaken() {
    // Two bases on the first server, installed through the window.
    const QString physics = writeBase(files.filePath("a"), "Физика", "Оптика", 5);
    const QString history = writeBase(files.filePath("b"), "История", "Рим", 4);
    Manager a(server->url());
    QVERIFY(a.window->selectTable(1));
    for (const QString& path : {physics, history}) {
      a.pick(path);
      a.window->toolAction("tlbUpload")->trigger();
    }
    QCOMPARE(a.prompts.shown, (QStringList{"information: " + kBaseInstalled, "information: " + kBaseInstalled}));
    // The test file id is 5550001. Its rules are 2 questions at 1 point and 3 at 2 points: 5
    // questions, 8 points.
    const std::int64_t testId =
        makeTest(*server, "Перенос", 5550001, {{baseIdOf(physics), 2, 1}, {baseIdOf(history), 3, 2}});
    QVERIFY(testId > 0);

    // Downloaded as a test file: the test and one base file per rule.
    QVERIFY(a.window->selectTable(2));
    QVERIFY(a.window->selectRowWhere("id", std::to_string(testId)));
    const QString packtest = files.filePath("Перенос.packtest");
    QString proposed, filter;
    // The third argument is the proposed file name, which is the test's subject.
    a.transfer().chooseSaveFile = [&](const QString& f, const QString&, const QString& p) {
      filter = f;
      proposed = p;
      return packtest;
    };
    a.prompts.shown.clear();
    a.window->toolAction("tlbSave")->trigger();
    QCOMPARE(a.prompts.shown, QStringList{"information: " + kTestSaved});
    QCOMPARE(proposed, QString("Перенос"));
    QCOMPARE(filter, kTestFileFilter);
    // The container holds test.dat plus one .packbase per rule, named by the base id.
    QStringList expected{QString::number(baseIdOf(physics)) + ".packbase",
                         QString::number(baseIdOf(history)) + ".packbase", "test.dat"};
    expected.sort();
    QCOMPARE(entriesOf(packtest, files.filePath("unpacked")), expected);
    // The first base in the container matches the server's installed copy byte for byte.
    QCOMPARE(fileText(files.filePath("unpacked/" + expected[0])),
             fileText(server->root() + "/bases/" + expected[0]));

    // A damaged second base stops the test before its record is sent: the
    // bar stops after the first base and the bases' message shows.
    const QString unpacked = files.filePath("unpacked");
    // Overwritten with text that is no base, so this entry can no longer be installed.
    writeText(unpacked + "/" + QString::number(baseIdOf(history)) + ".packbase", "испорчено");
    const QString broken = files.filePath("broken.packtest");
    {
      std::fstream out(broken.toStdString(), std::ios::out | std::ios::trunc | std::ios::binary);
      TPackData pack;
      pack.setStream(&out);
      std::vector<std::string> names;
      for (const QString& e : expected) names.push_back((unpacked + "/" + e).toStdString());
      QVERIFY(pack.addFiles(names, unpacked.toStdString() + "/") && pack.pack("packtest"));
    }
    QList<int> brokenSteps;
    // Records each position the progress bar is set to.
    a.transfer().stepped = [&](int pos) { brokenSteps << pos; };
    a.pick(broken);
    a.prompts.shown.clear();
    a.window->toolAction("tlbUpload")->trigger();
    // The test already exists on this server, so its question comes first, then the bases' error.
    QCOMPARE(a.prompts.shown.size(), 2);
    QVERIFY(a.prompts.shown[0].startsWith("question: Тест \"Перенос\" уже имеется"));
    QCOMPARE(a.prompts.shown[1], "error: " + kTestBasesFailed);
    // Two steps per base: the first base ends at 2, and the damaged one fails after step 3.
    QCOMPARE(brokenSteps, (QList<int>{1, 2, 3}));
    // The test's record file never reached the server's temporary folder.
    QVERIFY(!QFile::exists(server->root() + "/temporary/5550001.dat"));
    a.transfer().stepped = {};

    // Installed on a second server that has never seen it: no question, the
    // bar moves through two steps per base, then the test is there.
    ManagerTestServer otherServer;
    otherServer.start();
    Manager b(otherServer.url());
    QVERIFY(b.window->selectTable(2));
    b.pick(packtest);
    QList<int> steps;
    b.transfer().stepped = [&](int pos) {
      steps << pos;
      QVERIFY(b.window->waitDialog()->isVisible());
      // The bar's maximum is 4: two bases of two steps each.
      QCOMPARE(b.window->waitDialog()->maximum(), 4);
      // Grabbed in the middle of the transfer, while the wait window shows.
      if (pos == 3) saveScreenshot(*b.window->waitDialog(), "transfer-progress");
    };
    b.window->toolAction("tlbUpload")->trigger();
    QCOMPARE(b.prompts.shown, QStringList{"information: " + kTestInstalled});
    QCOMPARE(steps, (QList<int>{1, 2, 3, 4}));
    QVERIFY(!b.window->waitDialog()->isVisible());
    QCOMPARE(rowsWhere(b.window->model().rows(), "subject", "Перенос"), 1);
    QCOMPARE(rowsWhere(listOf(otherServer, "bases"), "id_file", std::to_string(baseIdOf(history))), 1);

    // Again: the question names the test and the bases it overwrites; No
    // changes nothing, Yes replaces the test instead of adding one.
    b.prompts.shown.clear();
    b.prompts.answer = [](const QString&) { return false; };
    steps.clear();
    b.window->toolAction("tlbUpload")->trigger();
    QCOMPARE(b.prompts.shown.size(), 1);
    // The question lists the bases it overwrites, each as "subject, theme".
    QCOMPARE(b.prompts.shown[0], "question: " + testExistsQuestion("Перенос", {"Физика, Оптика", "История, Рим"}));
    QVERIFY(b.prompts.shown[0].startsWith(
        "question: Тест \"Перенос\" уже имеется, тест и входящие в него базы заданий будут перезаписаны, желаете "
        "продолжить?"));
    // Answering No moves no step of the bar.
    QVERIFY(steps.isEmpty());
    b.prompts.answer = {};
    b.prompts.shown.clear();
    b.window->toolAction("tlbUpload")->trigger();
    QCOMPARE(b.prompts.shown.last(), "information: " + kTestInstalled);
    // Answering Yes leaves one test with this subject, not two.
    QCOMPARE(rowsWhere(listOf(otherServer, "tests"), "subject", "Перенос"), 1);

    // A pupil of the second server takes the test through the browser's requests,
    // once the administrator has switched on the test that arrived switched off.
    const protocol::AdminClient adminB = otherServer.admin();
    const auto arrived = listOf(otherServer, "tests");
    const std::int64_t arrivedId = idWhere(arrived, "subject", "Перенос");
    QVERIFY(arrivedId > 0);
    // Row 0 is the test that arrived, which is the only test on this server at this point; it came
    // switched off.
    QCOMPARE(rowValue(arrived, 0, "enable"), std::string("0"));
    QVERIFY(adminB.action("tests", "update", arrivedId, R"([{"enable":1}])").changed());
    std::int64_t classId = -1, pupilId = -1;
    QVERIFY(adminB.action("groups", "insert", -1, R"([{"name":"9Б"}])").changed());
    classId = idWhere(listOf(otherServer, "groups"), "name", "9Б");
    QVERIFY(classId > 0);
    const nlohmann::json pupil = nlohmann::json::array({{{"fio", "Сидоров Иван"}, {"id_group", classId}}});
    QVERIFY(adminB.action("users", "insert", -1, pupil.dump()).changed());
    pupilId = idWhere(parseRows(adminB.action("users", "select", classId).record.data), "fio", "Сидоров Иван");
    QVERIFY(pupilId > 0);
    const protocol::HttpClient browser(otherServer.address());
    const auto offered = parseRows(browser.get("gettests.jsn").body);
    const std::int64_t newTestId = idWhere(offered, "subject", "Перенос");
    QVERIFY2(newTestId > 0, browser.get("gettests.jsn").body.c_str());
    QCOMPARE(rowValue(offered, 0, "quest_count"), std::string("5"));
    const std::string who = "id_user=" + std::to_string(pupilId);
    // With an empty password the pupil passes the check: res is "1".
    QCOMPARE(rowValue(parseRows(browser.get("checkauth.jsn?" + who + "&pass=").body), 0, "res"), std::string("1"));
    const protocol::HttpResponse got =
        browser.get("gettest.jsn?" + who + "&pass=&id_test=" + std::to_string(newTestId) + "&prepare=0");
    // The body starts with a UTF-8 byte order mark, which is cut off before parsing.
    QVERIFY2(got.body.rfind("\xEF\xBB\xBF", 0) == 0, got.body.c_str());
    const nlohmann::json personal = nlohmann::json::parse(got.body.substr(3));
    QCOMPARE(personal.at("FQuestions").size(), std::size_t{5});
    nlohmann::json sheet = {{"id_user", pupilId},
                            {"id_testing", personal.at("FInfo").at("id_testing")},
                            {"srs", personal.at("FInfo").at("srs")},
                            {"answers", nlohmann::json::array()}};
    int num = 0;
    // Every answer carries the key "ответ," and the question's own base, ball and position.
    for (const auto& q : personal.at("FQuestions"))
      sheet["answers"].push_back({{"id", q.at("FQuestionID")},
                                  {"key", "ответ,"},
                                  {"id_file", q.at("FBaseID")},
                                  {"max_ball", q.at("FBall")},
                                  {"user_ball", 0},
                                  {"num", ++num}});
    // The sheet goes in the form's data field, with saveonly choosing between keeping and
    // finishing.
    const auto submit = [&](const char* saveonly) {
      return browser
          .post("getresult.jsn", protocol::FormBody({{"data", sheet.dump()}, {"saveonly", saveonly}}),
                "application/x-www-form-urlencoded")
          .body;
    };
    // saveonly=1 only keeps the answers and replies "OK".
    QCOMPARE(submit("1"), std::string("OK"));
    const std::string page = submit("0");
    // Finishing replies with an address under /results/ that ends in ".html". The page exists
    // under the server's html folder.
    QVERIFY2(page.rfind("/results/", 0) == 0 && page.size() > 14 && page.substr(page.size() - 5) == ".html",
             page.c_str());
    QVERIFY(QFile::exists(otherServer.root() + "/html" + QString::fromStdString(page)));
    // The extra argument orders the results by id. The single result is the pupil's.
    const auto results = parseRows(adminB.action("results", "select", -1, " ORDER BY id DESC").record.data);
    QCOMPARE(rowCount(results), 1);
    QCOMPARE(rowValue(results, 0, "user_name"), std::string("Сидоров Иван"));
    // Every answer right: 2 questions of 1 point and 3 of 2 from the carried bases.
    QCOMPARE(rowValue(results, 0, "maxball"), std::string("8"));
    // Every answer counted: the score equals the 8-point maximum.
    QCOMPARE(rowValue(results, 0, "ball"), std::string("8"));

    // A test without a file id is no copy of the one already there: added,
    // not asked about.
    const QString lone = writeBase(files.filePath("c"), "Химия", "Соли", 3);
    a.pick(lone);
    QVERIFY(a.window->selectTable(1));
    a.window->toolAction("tlbUpload")->trigger();
    // A file id of 0 on both servers: if they were matched by it, "Без номера" would replace
    // "Чужой".
    const std::int64_t unnumbered = makeTest(*server, "Без номера", 0, {{baseIdOf(lone), 1, 1}});
    QVERIFY(unnumbered > 0);
    QVERIFY(makeTest(otherServer, "Чужой", 0, {}) > 0);
    QVERIFY(a.window->selectTable(2));
    QVERIFY(a.window->selectRowWhere("id", std::to_string(unnumbered)));
    const QString lonePack = files.filePath("lone.packtest");
    a.transfer().chooseSaveFile = [&](const QString&, const QString&, const QString&) { return lonePack; };
    a.window->toolAction("tlbSave")->trigger();
    QCOMPARE(a.prompts.shown.last(), "information: " + kTestSaved);
    QVERIFY(b.window->selectTable(2));
    // The earlier callback checked the wait window; cleared so it does not run for this upload.
    b.transfer().stepped = {};
    b.pick(lonePack);
    b.prompts.shown.clear();
    b.window->toolAction("tlbUpload")->trigger();
    QCOMPARE(b.prompts.shown, QStringList{"information: " + kTestInstalled});
    const auto testsB = listOf(otherServer, "tests");
    QCOMPARE(rowsWhere(testsB, "subject", "Чужой"), 1);
    // Both tests are there: the one already on the server and the one added beside it.
    QCOMPARE(rowsWhere(testsB, "subject", "Без номера"), 1);
  }

  void failedDownloadsKeepTheFileThere() {
    const QString kept = writeBase(files.filePath("kept"), "Биология", "Клетка", 3);
    // A subject with a slash and a theme with a leading dot, so the proposed name needs cleaning.
    const QString lost = writeBase(files.filePath("lost"), "Биология/Ботаника", ".Листья", 3);
    Manager m(server->url());
    QVERIFY(m.window->selectTable(1));
    for (const QString& path : {kept, lost}) {
      m.pick(path);
      m.window->toolAction("tlbUpload")->trigger();
    }
    const std::int64_t testId =
        makeTest(*server, "Ботаника", 5550002, {{baseIdOf(kept), 1, 1}, {baseIdOf(lost), 1, 1}});
    QVERIFY(testId > 0);

    // A base that is there comes down whole, under a safe proposed name.
    QVERIFY(m.window->selectTable(1));
    // The base is picked by its id_file.
    QVERIFY(m.window->selectRowWhere("id_file", std::to_string(baseIdOf(lost))));
    QString proposed;
    const QString target = files.filePath("download.packbase");
    m.transfer().chooseSaveFile = [&](const QString&, const QString&, const QString& p) {
      proposed = p;
      return target;
    };
    m.prompts.shown.clear();
    m.window->toolAction("tlbSave")->trigger();
    // The slash became "_". The theme's dot is kept because it does not start the whole name.
    QCOMPARE(proposed, QString("Биология_Ботаника .Листья"));
    QCOMPARE(m.prompts.shown, QStringList{"information: " + kBaseSaved});
    QCOMPARE(fileText(target), fileText(lost));

    // Its container gone from the server: the server answers 200 "ERROR",
    // which is no base; the file written before stays, and so does the
    // absence of a test file that was never there.
    QVERIFY(QFile::remove(server->root() + "/bases/" + QString::number(baseIdOf(lost)) + ".packbase"));
    // Known content, so the check below can see whether the failed download touched the file.
    writeText(target, "прежний файл");
    m.prompts.shown.clear();
    m.window->toolAction("tlbSave")->trigger();
    QCOMPARE(m.prompts.shown, QStringList{"warning: " + kBaseSaveFailed});
    QCOMPARE(fileText(target), std::string("прежний файл"));

    QVERIFY(m.window->selectTable(2));
    QVERIFY(m.window->selectRowWhere("id", std::to_string(testId)));
    const QString oldTest = files.filePath("old.packtest");
    const QString newTest = files.filePath("never.packtest");
    writeText(oldTest, "прежний тест");
    // The test needs the base that is gone, so saving fails for a file already there and for one
    // that is not.
    for (const QString& path : {oldTest, newTest}) {
      m.transfer().chooseSaveFile = [path](const QString&, const QString&, const QString&) { return path; };
      m.prompts.shown.clear();
      m.window->toolAction("tlbSave")->trigger();
      QCOMPARE(m.prompts.shown, QStringList{"warning: " + kTestSaveFailed});
    }
    QCOMPARE(fileText(oldTest), std::string("прежний тест"));
    QVERIFY(!QFile::exists(newTest));
    // No half-written file is left beside them either.
    QCOMPARE(QDir(files.path()).entryList({"old.packtest*", "never.packtest*"}, QDir::Files | QDir::Hidden),
             QStringList{"old.packtest"});
  }
};

// An explicit main that creates the QApplication and then runs every slot.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TransferAgainstServers t;
  return QTest::qExec(&t, argc, argv);
}

#include "transfer_test.moc"
