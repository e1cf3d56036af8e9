// Spreadsheet exports against a real kvxServer: the window's "Сохранить в
// MS Excel" and the command line kvxManager --export, read back with openpyxl.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/manager/Screenshot.h"
#include "tests/manager/ManagerTestServer.h"
#include "tests/manager/ScriptedPrompts.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/results/ResultQueries.h"
#include "manager/connection/ServerSession.h"
#include "manager/export/SpreadsheetExport.h"

using namespace lumora;
using namespace lumora::manager;
using lumora::test::ManagerTestServer;
using lumora::test::ScriptedPrompts;

namespace {

// A pupil name that looks like a spreadsheet formula; the exports must keep it as this literal
// text in the cell.
const char* const kHyperlinkName = "=HYPERLINK(\"http://x\",\"y\")";

// Two classes, three tests and six graded results in March 2026.
bool seedResults(const ManagerTestServer& server) {
  // QFile::copy does not overwrite, so the seeding fails if the server root already has a
  // database.
  const QString db = server.root() + "/bin/database.dbs";
  if (!QFile::copy(server.root() + "/bin/empty.dbs", db)) return false;
  // The statements go to sqlite3 on stdin; the day numbers use the scale shown in the grid tests,
  // where 45292.5 is 01.01.2024 12:00, so 46082.5 is 1 March 2026 at noon.
  QProcess sqlite;
  sqlite.start("sqlite3", {db});
  sqlite.waitForStarted();
  sqlite.write(
      "INSERT INTO groups(id, name) VALUES(1, '9А'), (2, '10Б');\n"
      "INSERT INTO users(id, fio, id_group) VALUES(1, 'Петров Пётр', 1), (2, '=HYPERLINK(\"http://x\",\"y\")', 1),"
      " (3, 'Сидорова <now>', 1), (4, 'Чужой', 2);\n"
      "INSERT INTO tests(id, subject) VALUES(1, 'Алгебра'), (2, 'Физика'), (3, 'Химия');\n"
      "INSERT INTO results(id_user, user_name, id_group, group_name, id_test, test_name, ball, maxball, result,"
      " timecount, created, info) VALUES"
      " (1, 'Петров Пётр', 1, '9А', 1, 'Алгебра', 8, 10, '5', '00:12:00', 46082.5, '10.0.0.1'),"
      " (2, '=HYPERLINK(\"http://x\",\"y\")', 1, '9А', 1, 'Алгебра', 6, 10, '4', '00:10:00', 46083.25, '10.0.0.2'),"
      " (3, 'Сидорова <now>', 1, '9А', 2, 'Физика', 7, 10, '4', '00:09:00', 46084.5, '10.0.0.3'),"
      " (1, 'Петров Пётр', 1, '9А', 2, 'Физика', 9, 10, '5', '00:08:00', 46090.5, '10.0.0.1'),"
      " (4, 'Чужой', 2, '10Б', 1, 'Алгебра', 3, 10, '2', '00:15:00', 46083.5, '10.0.0.4'),"
      " (1, 'Петров Пётр', 1, '9А', 3, 'Химия', 4, 10, '3', '00:11:00', 46100.5, '10.0.0.1');\n"
      // Three attempts of one pupil in January 2027, apart from the rest.
      "INSERT INTO groups(id, name) VALUES(3, '8Г');\n"
      "INSERT INTO users(id, fio, id_group) VALUES(5, 'Усердный Ученик', 3);\n"
      "INSERT INTO results(id_user, user_name, id_group, group_name, id_test, test_name, ball, maxball, result,"
      " timecount, created, info) VALUES"
      " (5, 'Усердный Ученик', 3, '8Г', 1, 'Алгебра', 5, 10, '3', '00:10:00', 46390.5, '10.0.0.5'),"
      " (5, 'Усердный Ученик', 3, '8Г', 1, 'Алгебра', 9, 10, '5', '00:10:00', 46391.5, '10.0.0.5'),"
      " (5, 'Усердный Ученик', 3, '8Г', 1, 'Алгебра', 7, 10, '4', '00:10:00', 46392.5, '10.0.0.5');\n");
  // Closing stdin ends sqlite3's input so it can exit; a nonzero exit code marks a failed
  // statement.
  sqlite.closeWriteChannel();
  return sqlite.waitForFinished(30000) && sqlite.exitCode() == 0;
}

// The templates beside the program, as an installation has them.
void installTemplates(const QString& root) {
  // Copies main.xlsx and svodn.xlsx from the source tree into the root's templates folder.
  for (const char* name : {"main.xlsx", "svodn.xlsx"})
    QFile::copy(QString(LUMORA_SOURCE_DIR "/templates/") + name, root + "/templates/" + name);
}

// Runs read_xlsx.py on the file and returns sheet number index from its JSON output; on a timeout
// or a failed run it logs stderr and returns an empty object, so the checks fail instead of
// crashing.
QJsonObject readSheet(const QString& path, int index = 0) {
  QProcess python;
  python.start(LUMORA_PYTHON, {LUMORA_SOURCE_DIR "/tests/manager/read_xlsx.py", path});
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    qWarning().noquote() << python.readAllStandardError();
    return {};
  }
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object()["sheets"].toArray()[index].toObject();
}

// Returns a cell's value as text by its reference such as "B3", and an empty string for a missing
// cell.
QString text(const QJsonObject& sheet, const QString& ref) {
  return sheet["cells"].toObject()[ref].toObject()["value"].toVariant().toString();
}

// A column of the first sheet from row 3 down, as long as there are values.
QStringList column(const QJsonObject& sheet, const QString& letter, int rows) {
  QStringList values;
  for (int r = 3; r < 3 + rows; ++r) values << text(sheet, letter + QString::number(r));
  return values;
}

// The outcome of one kvxManager run; code stays -1 when the run timed out or crashed.
struct Run {
  int code = -1;
  QByteArray out, err;
};

Run runCli(const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.insert("QT_QPA_PLATFORM", "none");  // no display needed: any platform use would fail
  p.setProcessEnvironment(env);
  p.start(LUMORA_KVXMANAGER, args);
  Run run;
  // After 60 seconds the run counts as failed, with empty output; the QProcess destructor then
  // kills the process.
  if (!p.waitForFinished(60000)) return run;
  // A crash counts as -1, so it can never look like exit code 0.
  run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  return run;
}

using lumora::test::saveScreenshot;

}  // namespace

// One seeded server is shared by every test function; out holds all written files until the test
// case ends.
class ExportAgainstServer : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;
  QTemporaryDir out;

  // Adds the shared server's root and address in front of the given arguments.
  QStringList cli(const QStringList& args) const {
    return QStringList{"--root", server->root(), "--server", server->url()} + args;
  }

 private slots:
  // Seeding and template copying are done before start().
  void initTestCase() {
    server = std::make_unique<ManagerTestServer>();
    QVERIFY(seedResults(*server));
    installTemplates(server->root());
    server->start();
  }
  // Resetting the pointer destroys the server at the end of the case.
  void cleanupTestCase() { server.reset(); }

  void windowExportsResultsAndSummary() {
    ScriptedPrompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    QVERIFY(session.setServerAddress(server->url(), error));
    // openFile and saveRunner replace opening the file and the save dialog; target is captured by
    // reference, so each trigger saves to its current value.
    MainWindow window(session, keys, server->root() + "/bin");
    QStringList opened;
    window.openFile = [&](const QString& path) { opened << path; };
    QString target = out.filePath("window_results.xlsx");
    window.saveRunner = [&](QFileDialog&) { return target; };
    window.start();
    QVERIFY(window.toolAction("tlbExcel")->isVisible());
    QVERIFY(window.toolAction("tlbExcel")->isEnabled());
    window.resize(900, 500);
    saveScreenshot(window, "manager_results_excel_button");
    window.toolAction("tlbExcel")->trigger();
    // With the default scripted answer the done question leads to opening the file, so exactly one
    // path is recorded.
    QCOMPARE(prompts.shown, QStringList{"question: " + kReportDone});
    QCOMPARE(opened, QStringList{target});
    QJsonObject sheet = readSheet(target);
    // Nine results fill rows 3 to 11, and four more rows follow below them: 3 + 9 - 1 + 4 = 15.
    QCOMPARE(sheet["maxRow"].toInt(), 3 + 9 - 1 + 4);  // nine results, then the rows below
    QVERIFY(column(sheet, "B", 9).contains(kHyperlinkName));
    // Column A numbers the rows 1 to 9 in the order they are shown.
    QCOMPARE(column(sheet, "A", 9), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9"}));

    // The list as the grid shows it: searched and sorted.
    prompts.shown.clear();
    target = out.filePath("window_searched.xlsx");
    // Only Петров Пётр's three results pass the search; sorted by "Балл" descending they read 9,
    // 8, 4, and the fourth cell is empty.
    window.searchBox()->setText("Петров");
    window.grid()->sortByColumn(5, Qt::DescendingOrder);  // "Балл"
    window.toolAction("tlbExcel")->trigger();
    QCOMPARE(prompts.shown, QStringList{"question: " + kReportDone});
    sheet = readSheet(target);
    QCOMPARE(column(sheet, "F", 4), QStringList({"9", "8", "4", ""}));
    // Column A is numbered again from 1 after the search and sort.
    QCOMPARE(column(sheet, "A", 3), QStringList({"1", "2", "3"}));
    window.searchBox()->clear();

    // The summary the summary window puts in the grid, with its legend.
    const QDateTime from(QDate(2026, 3, 1), QTime(0, 0)), to(QDate(2026, 3, 31), QTime(18, 0));
    protocol::ActionReply summary;
    // Asks the server for the March summary of two chosen tests, then puts it in the grid with its
    // legend text.
    QVERIFY(session.sendCommand("svodn", "getdata", summaryData(from, to, {1, 2}), 1, summary));
    window.showSummary(summary, "1 - Алгебра, 2 - Физика");
    QCOMPARE(window.model().name(), std::string("svodn"));
    QVERIFY(window.toolAction("tlbExcel")->isVisible());
    saveScreenshot(window, "manager_summary_excel_button");
    target = out.filePath("window_svodn.xlsx");
    // Answering the done question "no" must leave opened unchanged.
    prompts.answer = [](const QString&) { return false; };
    window.toolAction("tlbExcel")->trigger();
    QCOMPARE(opened.size(), 2);  // "No": nothing opened
    sheet = readSheet(target);
    QCOMPARE(text(sheet, "D2"), QString("Предмет 1"));
    QCOMPARE(text(sheet, "E2"), QString("Предмет 2"));
    QCOMPARE(text(sheet, "F2"), QString("Всего"));
    // The three pupils take rows 3 to 5, so the legend lands in A7.
    QCOMPARE(text(sheet, "A7"), QString("Предметы: 1 - Алгебра, 2 - Физика"));  // three pupils

    // A file that cannot be written: the error, no question, nothing opened.
    prompts.shown.clear();
    // A path inside a folder that does not exist cannot be written.
    target = out.filePath("missing/folder.xlsx");
    window.toolAction("tlbExcel")->trigger();
    QCOMPARE(prompts.shown, QStringList{"error: " + kReportFailed});
    QCOMPARE(opened.size(), 2);
    QVERIFY(!QFile::exists(target));

    // Cancelling the save dialog does nothing at all.
    prompts.shown.clear();
    // An empty path from saveRunner stands for a cancelled dialog.
    target.clear();
    window.toolAction("tlbExcel")->trigger();
    QCOMPARE(prompts.shown, QStringList());
  }

  // Each row gives the arguments, a column with its expected names and a second column with its
  // expected values.
  void commandLineExportsWhatItIsAskedFor_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("nameColumn");  // the names in column B, in order
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("ballColumn");
    QTest::addColumn<QStringList>("balls");
    QTest::newRow("results of one test in a class")
        << QStringList{"--export", "results", "--class", "9А", "--test", "Алгебра"} << "B"
        << QStringList{kHyperlinkName, "Петров Пётр"} << "F" << QStringList{"6", "8"};
    QTest::newRow("results of a period")
        << QStringList{"--export", "results", "--class", "9А", "--from", "01.03.2026", "--to", "05.03.2026"} << "B"
        << QStringList{kHyperlinkName, "Петров Пётр", "Сидорова <now>"} << "D"
        << QStringList{"Алгебра", "Алгебра", "Физика"};
    QTest::newRow("every result up to a day")
        << QStringList{"--export", "results", "--to", "31.12.2026"} << "C"
        << QStringList{"10Б", "9А", "9А", "9А", "9А", "9А"} << "A" << QStringList{"1", "2", "3", "4", "5", "6"};
    QTest::newRow("summary of a class")
        << QStringList{"--export", "summary", "--class", "9А", "--from", "01.03.2026", "--to", "31.03.2026"} << "B"
        << QStringList{kHyperlinkName, "Петров Пётр", "Сидорова <now>"} << "G" << QStringList{"6", "21", "7"};
    QTest::newRow("summary of two tests")
        << QStringList{"--export", "summary", "--class", "9А", "--test", "Химия", "--test", "Физика"} << "F"
        << QStringList{"0", "13", "7"} << "D" << QStringList{"", "9", "7"};
  }
  void commandLineExportsWhatItIsAskedFor() {
    QFETCH(QStringList, args);
    QFETCH(QString, nameColumn);
    QFETCH(QStringList, names);
    QFETCH(QString, ballColumn);
    QFETCH(QStringList, balls);
    // The file is named after the data tag, with spaces replaced by underscores.
    const QString target = out.filePath(QString("cli_%1.xlsx").arg(QTest::currentDataTag()).replace(' ', '_'));
    const Run run = runCli(cli(args + QStringList{"--out", target}));
    // A successful export prints nothing to stdout or stderr.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QByteArray());
    const QJsonObject sheet = readSheet(target);
    // Every exported sheet must be protected.
    QVERIFY(sheet["protected"].toBool());
    // One row more than expected is read, and it must be empty.
    QStringList shownNames = column(sheet, nameColumn, static_cast<int>(names.size()) + 1);
    QCOMPARE(shownNames.takeLast(), QString());  // nothing after the last row
    // Class names in column C are compared as a sorted list, so only the set of classes is checked
    // there, not their row order.
    if (nameColumn == "C") shownNames.sort();
    QCOMPARE(shownNames, names);
    QCOMPARE(column(sheet, ballColumn, static_cast<int>(balls.size())), balls);
  }

  void summaryLegendNumbersTheChosenTests() {
    const QString target = out.filePath("legend.xlsx");
    const Run run =
        runCli(cli({"--export", "summary", "--class", "9А", "--test", "Химия", "--test", "Физика", "--out", target}));
    QCOMPARE(run.code, 0);
    const QJsonObject sheet = readSheet(target);
    // Tests come in the server's order of names, numbered as the columns are.
    QCOMPARE(text(sheet, "D2"), QString("Предмет 1"));
    // Физика is numbered 1 and Химия 2 whatever order the tests were given in, and the default
    // attempt note follows.
    QCOMPARE(text(sheet, "A7"), QString("Предметы: 1 - Физика, 2 - Химия; учтена лучшая попытка"));
  }

  // --attempt picks which of the pupil's three attempts (5, 9, 7) counts,
  // and the legend says which.
  void summaryCountsTheChosenAttempt_data() {
    // Each row gives extra --attempt arguments, the ball that must count and the legend note.
    QTest::addColumn<QStringList>("attempt");
    QTest::addColumn<QString>("ball");
    QTest::addColumn<QString>("note");
    QTest::newRow("default") << QStringList{} << "9" << "учтена лучшая попытка";
    QTest::newRow("best") << QStringList{"--attempt", "best"} << "9" << "учтена лучшая попытка";
    // The attempts have the day numbers 46390.5, 46391.5 and 46392.5, so "last" picks the ball 7
    // and "first" the ball 5.
    QTest::newRow("last") << QStringList{"--attempt", "last"} << "7" << "учтена последняя попытка";
    QTest::newRow("first") << QStringList{"--attempt", "first"} << "5" << "учтена первая попытка";
  }
  void summaryCountsTheChosenAttempt() {
    QFETCH(QStringList, attempt);
    QFETCH(QString, ball);
    QFETCH(QString, note);
    const QString target = out.filePath(QString("attempt_%1.xlsx").arg(QTest::currentDataTag()));
    const Run run = runCli(cli(QStringList{"--export", "summary", "--class", "8Г", "--from", "01.01.2027", "--to",
                                           "31.01.2027", "--out", target} +
                               attempt));
    QVERIFY2(run.code == 0, run.err.constData());
    const QJsonObject sheet = readSheet(target);
    QCOMPARE(text(sheet, "B3"), QString("Усердный Ученик"));
    QCOMPARE(text(sheet, "D3"), ball);
    // With one test the total in E equals the single ball in D.
    QCOMPARE(text(sheet, "E3"), ball);  // the total
    QString legend;
    const QJsonObject cells = sheet["cells"].toObject();
    // The legend's row is not fixed, so every cell is searched for the one starting "Предметы:".
    for (auto it = cells.begin(); it != cells.end(); ++it)
      if (it.value().toObject()["value"].toString().startsWith("Предметы:")) legend = it.value().toObject()["value"].toString();
    QCOMPARE(legend, "Предметы: 1 - Алгебра; " + note);
  }

  void commandLineFailuresWriteNothing_data() {
    // Each row gives the arguments, the exit code and a piece that stderr must contain.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // A name the server does not know exits with 1, and the message names it.
    QTest::newRow("unknown class") << QStringList{"--export", "results", "--class", "11В"} << 1 << "11В";
    QTest::newRow("unknown test") << QStringList{"--export", "results", "--test", "Астрономия"} << 1 << "Астрономия";
    // A wrong or missing argument exits with 2 and names the option.
    QTest::newRow("summary without class") << QStringList{"--export", "summary"} << 2 << "--class";
    QTest::newRow("bad date") << QStringList{"--export", "results", "--from", "2026-03-01"} << 2 << "--from";
    QTest::newRow("unknown export") << QStringList{"--export", "pupils"} << 2 << "--export";
    QTest::newRow("unknown attempt")
        << QStringList{"--export", "summary", "--class", "9А", "--attempt", "worst"} << 2 << "--attempt";
    // A period with no tests for the class exits with 1.
    QTest::newRow("no tests in the period")
        << QStringList{"--export", "summary", "--class", "10Б", "--from", "01.01.2025", "--to", "31.01.2025"} << 1
        << "период";
  }
  void commandLineFailuresWriteNothing() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString target = out.filePath("failed.xlsx");
    const Run run = runCli(cli(args + QStringList{"--out", target}));
    QCOMPARE(run.code, code);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    // No failure leaves a file at the output path.
    QVERIFY(!QFile::exists(target));
  }

  // Keeps the bytes of a good export, then checks that two failed runs leave them unchanged.
  void failedWriteKeepsTheEarlierFile() {
    const QString target = out.filePath("kept.xlsx");
    QCOMPARE(runCli(cli({"--export", "results", "--out", target})).code, 0);
    const QString before = text(readSheet(target), "B3");
    QVERIFY(!before.isEmpty());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // Into a missing folder: failure, and the file of the same name elsewhere stays.
    Run run = runCli(cli({"--export", "results", "--out", out.filePath("missing/kept.xlsx")}));
    QCOMPARE(run.code, 1);
    QVERIFY(run.err.contains(kReportFailed.toUtf8()));
    QVERIFY(!QDir(out.filePath("missing")).exists());
    // An installation without its templates: the earlier file is untouched.
    QTemporaryDir bare;
    // A root with an empty bin folder and no templates, aimed at the same server and the same
    // output path as the good export.
    QDir(bare.path()).mkpath("bin");
    run = runCli({"--root", bare.path(), "--server", server->url(), "--export", "results", "--out", target});
    QCOMPARE(run.code, 1);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The earlier file is byte for byte what it was.
    QCOMPARE(file.readAll(), bytes);
  }

  // The window's plain list stops at the newest 50; the export takes all.
  void commandLineExportsBeyondTheListLimit() {
    // A separate server whose database holds 55 results, more than the window's list of 50.
    ManagerTestServer many;
    const QString db = many.root() + "/bin/database.dbs";
    QVERIFY(QFile::copy(many.root() + "/bin/empty.dbs", db));
    QProcess sqlite;
    sqlite.start("sqlite3", {db});
    sqlite.waitForStarted();
    // The recursive CTE counts i from 1 to 55; each row gets the day number 45292.5 + i and a ball
    // of i % 10.
    sqlite.write("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<55) "
                 "INSERT INTO results(user_name, group_name, test_name, ball, maxball, result, timecount, created, info) "
                 "SELECT 'Ученик ' || i, '9А', 'Дроби', i % 10, 10, '4', '00:05:00', 45292.5 + i, '10.0.0.1' FROM n;\n");
    sqlite.closeWriteChannel();
    QVERIFY(sqlite.waitForFinished(30000));
    QCOMPARE(sqlite.exitCode(), 0);
    installTemplates(many.root());
    many.start();
    const QString target = out.filePath("many.xlsx");
    const Run run = runCli({"--root", many.root(), "--server", many.url(), "--export", "results", "--out", target});
    QCOMPARE(run.code, 0);
    const QJsonObject sheet = readSheet(target);
    // Row 3 + 55 - 1 = 57 holds the 55th result, and four rows follow below it: 61.
    QCOMPARE(text(sheet, "A57"), QString("55"));
    QCOMPARE(sheet["maxRow"].toInt(), 3 + 55 - 1 + 4);
  }

  void keyComesFromTheKeyFile() {
    // This server is built with the key "export-key-77", which the key file supplies below.
    ManagerTestServer guarded({false, "export-key-77"});
    QVERIFY(seedResults(guarded));
    installTemplates(guarded.root());
    guarded.start();
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("key.txt");
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::WriteOnly));
    // The key is written with a trailing newline, which must not stop it from matching.
    key.write("export-key-77\n");
    key.close();
    const QStringList base{"--root", guarded.root(), "--server", guarded.url(), "--export", "results"};
    const Run denied = runCli(base + QStringList{"--out", dir.filePath("denied.xlsx")});
    // Without --key-file the run exits with 1, writes a message to stderr and creates no file.
    QCOMPARE(denied.code, 1);
    QVERIFY(!denied.err.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath("denied.xlsx")));
    // With the key file the export succeeds and prints nothing to stderr.
    const Run allowed = runCli(base + QStringList{"--key-file", keyFile, "--out", dir.filePath("allowed.xlsx")});
    QCOMPARE(allowed.err, QByteArray());
    QCOMPARE(allowed.code, 0);
    QCOMPARE(readSheet(dir.filePath("allowed.xlsx"))["maxRow"].toInt(), 3 + 6 - 1 + 4);
  }
};

QTEST_MAIN(ExportAgainstServer)
#include "export_server_test.moc"
