// The analysis views of kvxManager: the figures behind the charts, and the
// three windows against a real kvxServer whose results come from pupils who
// took a test through the browser endpoints.
#include <QAction>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QBarSeries>
#include <QChart>
#include <QComboBox>
#include <QDir>
#include <QHorizontalBarSeries>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "tests/manager/Screenshot.h"
#include "tests/manager/ManagerTestServer.h"
#include "tests/manager/ScriptedPrompts.h"
#include "core/BaseFiles.h"
#include "core/FileUtils.h"
#include "core/QuestionBase.h"
#include "protocol/HttpClient.h"
#include "manager/analysis/AnalysisFigures.h"
#include "manager/analysis/AnalysisWindow.h"
#include "manager/analysis/ItemStatsWindow.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/analysis/ScoreChartsWindow.h"
#include "manager/connection/ServerSession.h"
#include "manager/catalogue/RecordEditor.h"
#include "manager/connection/BaseLabels.h"
#include "manager/connection/RowLists.h"
#include "protocol/Encoding.h"
#include "records/JsonRows.h"

using namespace lumora;
using namespace lumora::manager;
using lumora::test::ManagerTestServer;
using lumora::test::ScriptedPrompts;

namespace {

// The widget is shown before the grab, so it has been laid out with a real size when the image is
// taken.
void saveScreenshot(QWidget& widget, const QString& name) {
  widget.show();
  lumora::test::saveScreenshot(widget, name, 200);  // charts lay out and animate on posted events
}

// The values of the first bar set of the chart's first series.
QList<qreal> barValues(QChart* chart) {
  // An empty list comes back for a chart with no series, a first series that is not a bar series,
  // or one with no bar sets. A test comparison then fails without crashing.
  if (!chart || chart->series().isEmpty()) return {};
  auto* bars = qobject_cast<QAbstractBarSeries*>(chart->series().first());
  if (!bars || bars->barSets().isEmpty()) return {};
  QList<qreal> out;
  // Only the first bar set is read, one value per category in order.
  for (int i = 0; i < bars->barSets().first()->count(); ++i) out << bars->barSets().first()->at(i);
  return out;
}

// What openpyxl reads from the workbook's sheet: its title and its values.
nlohmann::json readWorkbook(const QString& path) {
  // Runs a Python interpreter with openpyxl on the workbook. Whole-number floats become ints, so
  // cells such as 6 or 1 compare equal to the integers in the expected JSON.
  QProcess python;
  python.start(LUMORA_PYTHON,
               {"-c",
                "import json, sys, openpyxl\n"
                "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                "rows = [[int(v) if isinstance(v, float) and v.is_integer() else v for v in r]"
                " for r in ws.iter_rows(values_only=True)]\n"
                "print(json.dumps({'title': ws.title, 'rows': rows}, ensure_ascii=False))",
                path});
  // On a timeout after 60 s or a nonzero exit, the error is logged and an empty value is returned,
  // so the comparisons that follow fail.
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    qWarning("%s", python.readAllStandardError().constData());
    return {};
  }
  // Parsing is told not to throw, so output that is not JSON yields a discarded value, which also
  // fails the comparisons.
  return nlohmann::json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
}

}  // namespace

// Unit checks of the figures behind the charts, fed with fixed JSON and run with no server.
class AnalysisFiguresUnits : public QObject {
  Q_OBJECT
 private slots:
  // Numbers may be JSON numbers or text. Any missing member, non-object element, fractional id or
  // reply that is not JSON refuses the whole payload. Facility is right/count: 3/4 = 0.75, 1/8 =
  // 0.125, and 0 of 0 gives 0.0. A base missing from the list is named "База 5" after its id.
  void baseFacilityNamesBasesAndRefusesDamagedPayloads_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<double>>("facility");
    QTest::newRow("named and unnamed")
        << R"([{"id_file":70000000000001,"right":3,"count":4},{"id_file":5,"right":0,"count":0}])" << true
        << QStringList{"География, Реки", "База 5"} << QList<double>{0.75, 0.0};
    QTest::newRow("numbers as text") << R"([{"id_file":"70000000000001","right":"1","count":"8"}])" << true
                                     << QStringList{"География, Реки"} << QList<double>{0.125};
    QTest::newRow("empty") << "[]" << true << QStringList{} << QList<double>{};
    QTest::newRow("error text") << "Ошибка выполнения запроса!\r\nno such table" << false << QStringList{}
                                << QList<double>{};
    QTest::newRow("member missing") << R"([{"id_file":1,"right":1}])" << false << QStringList{} << QList<double>{};
    QTest::newRow("not an object") << "[1,2]" << false << QStringList{} << QList<double>{};
    QTest::newRow("fractional base id") << R"([{"id_file":1.5,"right":1,"count":2}])" << false << QStringList{}
                                        << QList<double>{};
  }
  void baseFacilityNamesBasesAndRefusesDamagedPayloads() {
    QFETCH(QString, payload);
    QFETCH(bool, read);
    QFETCH(QStringList, names);
    QFETCH(QList<double>, facility);
    const auto bases = nlohmann::ordered_json::parse(
        R"([{"id":"1","id_file":"70000000000001","subject":"География","theme":"Реки"}])");
    // The output starts with one stale entry, so a refusal can be seen to leave it untouched,
    // while success replaces it.
    std::vector<BaseFacility> out{{1, "old", 1, 1, 1.0}};
    QCOMPARE(readBaseFacility(payload.toStdString(), bases, out), read);
    if (!read) {
      QCOMPARE(out.size(), std::size_t{1});  // left as it was
      return;
    }
    QCOMPARE(static_cast<int>(out.size()), names.size());
    for (int i = 0; i < names.size(); ++i) {
      QCOMPARE(QString::fromStdString(out[i].name), names[i]);
      QCOMPARE(out[i].facility, facility[i]);
    }
    // The first entry keeps its base's file id, which is 5 for the unknown base and 70000000000001
    // for the named one.
    if (!out.empty()) QCOMPARE(out[0].idFile, names[0] == "База 5" ? 5 : std::int64_t{70000000000001});
  }

  // Labels repeat only when nothing tells the bases apart but their ids.
  void baseLabelsTellSameNamedBasesApart() {
    // Bases with the same subject and theme but different authors get the author and a date. A
    // unique subject with an empty theme shows the subject alone. Same names with no author get
    // the id in brackets, and same name, author and date get both.
    const auto bases = nlohmann::ordered_json::parse(R"([
      {"id":"1","id_file":"4600050000000123","subject":"Математика","theme":"Итоговая","author":"Иванова"},
      {"id":"2","id_file":"4600150000000001","subject":"Математика","theme":"Итоговая","author":"Петрова"},
      {"id":"3","id_file":"4600050000000200","subject":"Физика","theme":"","author":"Петрова"},
      {"id":"4","id_file":"7","subject":"Химия","theme":"Кислоты","author":""},
      {"id":"5","id_file":"8","subject":"Химия","theme":"Кислоты","author":""},
      {"id":"6","id_file":"4600050000000300","subject":"История","theme":"Рим","author":"Сидоров"},
      {"id":"7","id_file":"4600050000000400","subject":"История","theme":"Рим","author":"Сидоров"}
    ])");
    const std::vector<std::string> expected = {
        "Математика, Итоговая (Иванова, 09.12.2025)",
        "Математика, Итоговая (Петрова, 10.12.2025)",
        "Физика",
        "Химия, Кислоты [7]",
        "Химия, Кислоты [8]",
        "История, Рим (Сидоров, 09.12.2025) [4600050000000300]",
        "История, Рим (Сидоров, 09.12.2025) [4600050000000400]",
    };
    QCOMPARE(baseLabels(bases), expected);
    // baseMadeOn gives no date for 0 or for 70000000000001, and a label then leaves the date out.
    QCOMPARE(baseMadeOn(0), std::string());
    QCOMPARE(baseMadeOn(70000000000001), std::string());  // 1901: no day a base was made
  }

  void scoresFallIntoTheirTenthsAndMarksCount() {
    // Shares 0, 29.9 %, 30 %, 99 %, 100 %, over 100 %, and rows that cannot count.
    const auto rows = nlohmann::ordered_json::parse(R"([
      {"ball":"0","maxball":"10","result":"2"},
      {"ball":"2.99","maxball":"10","result":"2"},
      {"ball":"3","maxball":"10","result":"3"},
      {"ball":"99","maxball":"100","result":"5"},
      {"ball":"20","maxball":"20","result":"5"},
      {"ball":"12","maxball":"10","result":"зачёт"},
      {"ball":"5","maxball":"0","result":"4"},
      {"ball":"","maxball":"10","result":"4"},
      {"ball":"x","maxball":"10"},
      {"ball":"7","maxball":"10","result":"10"},
      {"ball":"7","maxball":"10"}
    ])");
    // The share is ball/maxball in tenths. 0 → bin 0, 2.99/10 = 0.299 → bin 2, 0.3 → bin 3, 0.99,
    // 1.0 and 12/10 → bin 9, and 7/10 twice → bin 7. maxball 0, an empty ball and "x" are skipped,
    // 3 rows.
    const ScoreDistribution d = scoreDistribution(rows);
    QCOMPARE(d.bins, (std::vector<int>{1, 0, 1, 1, 0, 0, 0, 2, 0, 3}));
    QCOMPARE(d.counted, 8);
    QCOMPARE(d.skipped, 3);
    // A share over 100 % counts as 1 in the mean, as its bin shows: 12/10 adds 1, not 1.2.
    QCOMPARE(d.meanShare, (0 + 0.299 + 0.3 + 0.99 + 1 + 1 + 0.7 + 0.7) / 8);
    // Numbers in numeric order (10 after 5), then texts; no mark as "".
    const std::vector<std::pair<std::string, int>> marks = {{"2", 2}, {"3", 1}, {"5", 2}, {"10", 1}, {"", 1},
                                                            {"зачёт", 1}};
    // Marks are counted only from rows that counted. The skipped rows' "4" never appears, and a
    // row without a result counts under "".
    QCOMPARE(d.marks, marks);
    // An empty object counts no rows and does not fail.
    QCOMPARE(scoreDistribution(nlohmann::ordered_json::object()).counted, 0);
  }

  void binLabelsCoverEveryPercent() {
    QCOMPARE(QString::fromStdString(scoreBinLabel(0)), QString("0–9"));
    QCOMPARE(QString::fromStdString(scoreBinLabel(3)), QString("30–39"));
    // The last bin is labelled 90–100, so a full score has a bin.
    QCOMPARE(QString::fromStdString(scoreBinLabel(kScoreBins - 1)), QString("90–100"));
  }
};

// Figures and windows against a real server. Five one-answer questions and six pupils give
// hand-checkable numbers.
class AnalysisAgainstServer : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;
  TQuestionBase base;
  std::int64_t testId = 0;
  std::vector<std::int64_t> pupils;

  // Question k (0..4) is right in variant k % 3; pupil p answers the first p
  // questions right and picks variant (k + 1) % 3 for the others.
  void installBaseAndTest() {
    base.SetInfo("Арифметика", "Сложение", "pw", 0);
    for (int k = 0; k < 5; ++k) {
      auto q = std::make_unique<TQuestion>();
      q->FQuestionType = "_Один";
      q->SetQuestion("<p>Сколько будет 1&nbsp;+&nbsp;" + std::to_string(k + 1) + "?</p>");
      // Variant ids come from AddVariant. The key is the id of variant k % 3 followed by a comma,
      // the form the answer sheets use as well.
      for (int v = 0; v < 3; ++v) q->AddVariant(TVariant{0, std::to_string(k + 1 + v), 0});
      q->SetKey(std::to_string(q->FVariants[static_cast<std::size_t>(k % 3)].id) + ",");
      QVERIFY(base.addQuestion(std::move(q)));
    }
    QTemporaryDir work;
    const QString id = QString::number(base.Info().id);
    const std::string jsc = work.filePath(id + ".jsc").toStdString();
    const std::string pack = work.filePath(id + ".packbase").toStdString();
    QVERIFY(base.saveToFile(jsc));
    QVERIFY(PackBase(jsc, pack));
    std::string bytes;
    QVERIFY(ReadWholeFile(pack, bytes));
    const auto admin = server->admin();
    QVERIFY(admin.uploadFile(id.toStdString() + ".packbase", bytes).ok());
    QVERIFY(admin.installBase(id.toStdString() + ".packbase").ok());
    const auto bases = parseRows(admin.action("bases", "select").record.data);
    // Only one base is installed, so the first row of "bases" is this base's row id.
    const std::string baseRow = rowValue(bases, 0, "id");

    QVERIFY(protocol::newRowId(
        admin.action("tests", "insert", -1,
                     R"([{"subject":"Сложение","time_limit":30,"shuffle":1,"show_questions":1,"show_answers":1,"enable":1}])")
            .record.data,
        testId));
    QVERIFY(admin.action("test_rules", "insert", -1,
                         R"([{"id_test":)" + std::to_string(testId) + R"(,"id_base":)" + baseRow +
                             R"(,"quest_count":5,"ball":1}])")
                .ok());
    // Mark rules: 0–2 points give "2", 3 gives "3", 4 gives "4" and 5 gives "5". With pupils
    // scoring 0 to 5 that is three "2"s and one of each other mark.
    for (const auto& [from, to, mark] : {std::tuple{0, 2, "2"}, {3, 3, "3"}, {4, 4, "4"}, {5, 5, "5"}})
      QVERIFY(admin.action("mark_rules", "insert", -1,
                           R"([{"id_test":)" + std::to_string(testId) + R"(,"ball_from":)" + std::to_string(from) +
                               R"(,"ball_to":)" + std::to_string(to) + R"(,"info":"","result":")" + mark + R"("}])")
                  .ok());
    QVERIFY(admin.action("groups", "insert", -1, R"([{"name":"5А"}])").changed());
    const auto groups = parseRows(admin.action("groups", "select").record.data);
    QCOMPARE(rowValue(groups, 0, "name"), std::string("5А"));
    const std::int64_t group = std::stoll(rowValue(groups, 0, "id"));
    for (int p = 0; p < 6; ++p)
      QVERIFY(admin.action("users", "insert", -1,
                           R"([{"fio":"Ученик )" + std::to_string(p) + R"(","id_group":)" + std::to_string(group) +
                               "}]")
                  .changed());
    const auto users = parseRows(admin.action("users", "select", group).record.data);
    // Ids are matched by name, so pupils[p] is pupil p whatever order the server returns its rows
    // in.
    for (int p = 0; p < 6; ++p)
      for (int i = 0; i < rowCount(users); ++i)
        if (rowValue(users, i, "fio") == "Ученик " + std::to_string(p)) pupils.push_back(std::stoll(rowValue(users, i, "id")));
    QCOMPARE(pupils.size(), std::size_t{6});
  }

  // The pupil takes the test in the browser and submits the answers.
  void takeTest(std::int64_t pupil, int rightCount) {
    const protocol::HttpClient http(server->address());
    const protocol::HttpResponse r = http.get("gettest.jsn?id_user=" + std::to_string(pupil) +
                                              "&id_test=" + std::to_string(testId) + "&pass=&prepare=0");
    QVERIFY(r.received());
    std::string body = r.body;
    // A leading UTF-8 byte-order mark is stripped, because the JSON parser would refuse it.
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    QVERIFY2(doc.is_object(), body.c_str());
    nlohmann::json sheet = {{"id_user", pupil},
                            {"id_testing", doc["FInfo"]["id_testing"]},
                            {"srs", doc["FInfo"]["srs"]},
                            {"answers", nlohmann::json::array()}};
    int num = 1;
    for (const auto& sent : doc["FQuestions"]) {
      // Each question the server sent is mapped back to its local index by FQuestionID, since the
      // test shuffles the order.
      int k = -1;
      for (int i = 0; i < base.QuestionsCount(); ++i)
        if (base.FQuestions[static_cast<std::size_t>(i)]->FQuestionID == sent["FQuestionID"].get<std::int64_t>())
          k = i;
      QVERIFY(k >= 0);
      const TQuestion& q = *base.FQuestions[static_cast<std::size_t>(k)];
      // Questions below rightCount get variant k % 3, the right one. The rest get (k + 1) % 3,
      // never right: with rightCount 2, question 2 picks 0 while 2 is right.
      const int variant = k < rightCount ? k % 3 : (k + 1) % 3;
      sheet["answers"].push_back({{"num", num++},
                                  {"id", q.FQuestionID},
                                  {"key", std::to_string(q.FVariants[static_cast<std::size_t>(variant)].id) + ","},
                                  {"id_file", 0},
                                  {"max_ball", 0},
                                  {"user_ball", 0}});
    }
    // The sheet goes as a form field holding percent-encoded JSON. A reply naming a "/results/"
    // page is taken as a result the server saved.
    const protocol::HttpResponse done = http.post(
        "getresult.jsn", "data=" + protocol::PercentEncode(sheet.dump()) + "&saveonly=0",
        "application/x-www-form-urlencoded");
    QVERIFY2(done.body.find("/results/") != std::string::npos, done.body.c_str());
  }

 private slots:
  void initTestCase() {
    server = std::make_unique<ManagerTestServer>();
    server->start();
    installBaseAndTest();
    if (QTest::currentTestFailed()) return;
    // Pupil p answers p questions right. The loop stops at the first failure, since later checks
    // assume all six results exist.
    for (int p = 0; p < 6 && !QTest::currentTestFailed(); ++p) takeTest(pupils[static_cast<std::size_t>(p)], p);
  }
  // Resetting the server runs its destructor, which stops the process.
  void cleanupTestCase() { server.reset(); }

  void resultsSectionOffersTheAnalysisViews() {
    ScriptedPrompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    QVERIFY(session.setServerAddress(server->url(), error));
    MainWindow window(session, keys, QDir::tempPath());
    window.resize(1200, 600);
    window.show();
    window.showAllResults();
    // One result per pupil, six in all.
    QCOMPARE(window.model().dataRows(), 6);
    for (const char* name : {"tlbAnalys", "tlbItems", "tlbScores"}) QVERIFY2(window.toolAction(name)->isVisible(), name);

    // Facility per base: 0+1+2+3+4+5 of 6×5 points.
    window.toolAction("tlbAnalys")->trigger();
    auto* analysis = window.findChild<AnalysisWindow*>();
    QVERIFY(analysis);
    QCOMPARE(analysis->figures().size(), std::size_t{1});
    // 0+1+2+3+4+5 = 15 right out of 6 × 5 = 30, so the single bar is 50 %.
    QCOMPARE(analysis->figures()[0].right, std::int64_t{15});
    QCOMPARE(analysis->figures()[0].count, std::int64_t{30});
    QCOMPARE(QString::fromStdString(analysis->figures()[0].name), QString("Арифметика, Сложение"));
    QCOMPARE(barValues(analysis->chart()), QList<qreal>{50.0});
    saveScreenshot(*analysis, "analysis_chart");

    // Item statistics for the test of the selected result.
    window.selectRow(0);
    // The item window takes its test from the selected result row.
    window.toolAction("tlbItems")->trigger();
    auto* items = window.findChild<ItemStatsWindow*>();
    QVERIFY(items);
    QCOMPARE(items->chosenTest(), testId);
    // One row per question of the test.
    QCOMPARE(items->model().dataRows(), 5);
    // By hand: question k is right for the pupils p > k. Ranked by score the
    // upper 27 % of 6 are pupils 5 and 4, the lower pupils 1 and 0.
    const struct {
      const char* facility;
      const char* discrimination;
      const char* variants;
      QString mark;
    } expected[] = {
        {"0.83", "0.50", "A: 5; B: 1; C: 0", ""},
        {"0.67", "1.00", "A: 0; B: 4; C: 2", ""},
        {"0.50", "1.00", "A: 3; B: 0; C: 3", ""},
        {"0.33", "1.00", "A: 2; B: 4; C: 0", ""},
        {"0.17", "0.50", "A: 0; B: 1; C: 5", "слишком трудный"},
    };
    // Question k is right for 5 − k pupils, so facility is (5 − k)/6. The wrong pupils pick (k +
    // 1) % 3. For k = 0 the upper pupils are both right, 1.0, and the lower half, 0.5, giving 0.5.
    // For k = 4 the upper is 0.5 and the lower 0, giving 0.5. Only the hardest question gets a
    // mark.
    for (int k = 0; k < 5; ++k) {
      QCOMPARE(QString::fromStdString(items->model().value(k, "quest")),
               QString("Сколько будет 1 + %1?").arg(k + 1));
      QCOMPARE(items->model().value(k, "facility"), std::string(expected[k].facility));
      QCOMPARE(items->model().value(k, "discrimination"), std::string(expected[k].discrimination));
      QCOMPARE(items->model().value(k, "variants"), std::string(expected[k].variants));
      QCOMPARE(QString::fromStdString(items->model().value(k, "mark")), expected[k].mark);
    }
    // The bars carry the facilities as the table shows them, rounded to two places.
    QCOMPARE(barValues(items->chart()), (QList<qreal>{0.83, 0.67, 0.5, 0.33, 0.17}));
    // Sorted by facility, the hardest question comes first.
    int facilityColumn = -1;
    // The facility column is looked up by field name, so it does not depend on the column order.
    for (int c = 0; c < static_cast<int>(items->model().columns().size()); ++c)
      if (items->model().columns()[c].field == "facility") facilityColumn = c;
    QVERIFY(facilityColumn >= 0);
    items->table()->sortByColumn(facilityColumn, Qt::AscendingOrder);
    // Proxy column 1 is the question text. Ascending facility puts 1 + 5, the hardest question,
    // first, and descending puts 1 + 1 first.
    QCOMPARE(items->proxy().index(0, 1).data().toString(), QString("Сколько будет 1 + 5?"));
    items->table()->sortByColumn(facilityColumn, Qt::DescendingOrder);
    QCOMPARE(items->proxy().index(0, 1).data().toString(), QString("Сколько будет 1 + 1?"));
    saveScreenshot(*items, "item_statistics");

    // The spreadsheet holds the table as shown (easiest last here), counts
    // and shares as numbers.
    items->table()->sortByColumn(facilityColumn, Qt::AscendingOrder);
    // Sorting back to ascending before the export shows that the file follows the view's row order
    // and not the model's.
    QVERIFY(items->btnExcel->isEnabled());
    QTemporaryDir out;
    const QString book = out.filePath("items.xlsx");
    QString exportError;
    QVERIFY2(items->exportTo(book, exportError), qPrintable(exportError));
    const nlohmann::json sheet = readWorkbook(book);
    QCOMPARE(sheet.value("title", ""), std::string("Статистика вопросов"));
    const nlohmann::json expectedRows = nlohmann::json::parse(R"([
      ["№ п/п", "Вопрос", "Ответов", "Решаемость", "Различение", "Выбор вариантов", "Без ответа", "Отметка"],
      [5, "Сколько будет 1 + 5?", 6, 0.17, 0.5, "A: 0; B: 1; C: 5", 0, "слишком трудный"],
      [4, "Сколько будет 1 + 4?", 6, 0.33, 1, "A: 2; B: 4; C: 0", 0, null],
      [3, "Сколько будет 1 + 3?", 6, 0.5, 1, "A: 3; B: 0; C: 3", 0, null],
      [2, "Сколько будет 1 + 2?", 6, 0.67, 1, "A: 0; B: 4; C: 2", 0, null],
      [1, "Сколько будет 1 + 1?", 6, 0.83, 0.5, "A: 5; B: 1; C: 0", 0, null]
    ])");
    // The facilities and discriminations arrive as numbers, 0.5 and 1 among them, and an empty
    // mark cell reads back as null.
    QCOMPARE(sheet.value("rows", nlohmann::json()).dump(), expectedRows.dump());

    // Scores 0/5 … 5/5 and the marks the rules give them.
    window.toolAction("tlbScores")->trigger();
    auto* scores = window.findChild<ScoreChartsWindow*>();
    QVERIFY(scores);
    // Scores 0..5 of 5 are shares 0, 0.2, …, 1.0, which fall in bins 0, 2, 4, 6, 8 and 9.
    QCOMPARE(scores->distribution().bins, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 1}));
    // Pupils 0, 1 and 2 score 0–2 points and all get "2".
    const std::vector<std::pair<std::string, int>> marks = {{"2", 3}, {"3", 1}, {"4", 1}, {"5", 1}};
    QCOMPARE(scores->distribution().marks, marks);
    QCOMPARE(barValues(scores->histogram()), (QList<qreal>{1, 0, 1, 0, 1, 0, 1, 0, 1, 1}));
    QCOMPARE(barValues(scores->marks()), (QList<qreal>{3, 1, 1, 1}));
    saveScreenshot(*scores, "score_histogram");
    // Nothing was shown to the user, so none of the windows reported an error.
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.shown.join('\n')));
  }

  void theViewsFollowTheFilter() {
    ScriptedPrompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    QVERIFY(session.setServerAddress(server->url(), error));
    // Only the best pupil's result.
    const std::string best = " WHERE 1=1 AND id_user=" + std::to_string(pupils.back()) + " ORDER BY id DESC";
    AnalysisWindow analysis(session, best);
    QVERIFY(analysis.load());
    QCOMPARE(analysis.figures().at(0).right, std::int64_t{5});
    QCOMPARE(analysis.figures().at(0).count, std::int64_t{5});
    ScoreChartsWindow scores(session, best);
    QVERIFY(scores.load());
    // One result counted, with a full score, so it lands in the last bin.
    QCOMPARE(scores.distribution().counted, 1);
    QCOMPARE(scores.distribution().bins.back(), 1);
    ItemStatsWindow items(session, best);
    // prepare picks the test by its subject, "Сложение".
    QVERIFY(items.prepare("Сложение"));
    QVERIFY(items.load());
    QCOMPARE(items.model().value(0, "answered"), std::string("1"));
    // With a single answer, discrimination is left empty.
    QCOMPARE(items.model().value(0, "discrimination"), std::string());

    // Nobody matches: empty figures, no error.
    const std::string nobody = " WHERE 1=1 AND id_user=999999 ORDER BY id DESC";
    AnalysisWindow empty(session, nobody);
    QVERIFY(empty.load());
    QVERIFY(empty.figures().empty());
    // No matching results give empty figures and the summary kNoGradedWork, not an error.
    QCOMPARE(empty.summary(), kNoGradedWork);
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.shown.join('\n')));
  }
};

// Two teachers made bases under one name: the analysis keeps them apart and
// the rule editor lists them so that they can be told apart.
class SameNamedBasesAgainstServer : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;
  TQuestionBase bases[2];
  std::int64_t testId = 0;
  std::int64_t pupil = 0;

  // Installs base (questions "Вопрос <k>" with three variants, the first
  // right) and returns its row id; -1 on failure.
  std::int64_t install(TQuestionBase& base, const char* author, int count) {
    base.SetInfo("Математика", "Итоговая 9 класс", "pw", 0);
    // The authors differ, so the labels can tell the two bases apart even though subject and theme
    // are the same.
    base.FInfo.author = author;
    for (int k = 0; k < count; ++k) {
      auto q = std::make_unique<TQuestion>();
      q->FQuestionType = "_Один";
      q->SetQuestion("<p>Вопрос " + std::string(author) + " " + std::to_string(k) + "</p>");
      for (int v = 0; v < 3; ++v) q->AddVariant(TVariant{0, std::to_string(v), 0});
      q->SetKey(std::to_string(q->FVariants[0].id) + ",");
      if (!base.addQuestion(std::move(q))) return -1;
    }
    QTemporaryDir work;
    const QString id = QString::number(base.Info().id);
    const std::string jsc = work.filePath(id + ".jsc").toStdString();
    const std::string pack = work.filePath(id + ".packbase").toStdString();
    std::string bytes;
    if (!base.saveToFile(jsc) || !PackBase(jsc, pack) || !ReadWholeFile(pack, bytes)) return -1;
    const auto admin = server->admin();
    if (!admin.uploadFile(id.toStdString() + ".packbase", bytes).ok() ||
        !admin.installBase(id.toStdString() + ".packbase").ok())
      return -1;
    const auto rows = parseRows(admin.action("bases", "select").record.data);
    for (int i = 0; i < rowCount(rows); ++i)
      if (rowValue(rows, i, "id_file") == id.toStdString()) return idAt(rows, i);
    return -1;
  }

 private slots:
  void initTestCase() {
    server = std::make_unique<ManagerTestServer>();
    server->start();
    // Two and three questions, so the test has five in all.
    const std::int64_t first = install(bases[0], "Иванова", 2);
    const std::int64_t second = install(bases[1], "Петрова", 3);
    QVERIFY(first >= 0 && second >= 0);
    const auto admin = server->admin();
    QVERIFY(protocol::newRowId(
        admin.action("tests", "insert", -1,
                     R"([{"subject":"Итоговая","time_limit":30,"shuffle":0,"show_questions":1,"show_answers":1,"enable":1}])")
            .record.data,
        testId));
    // Each rule takes every question of its base, so the pupil sees all five.
    for (const auto& [base, count] : {std::pair{first, 2}, std::pair{second, 3}})
      QVERIFY(admin.action("test_rules", "insert", -1,
                           R"([{"id_test":)" + std::to_string(testId) + R"(,"id_base":)" + std::to_string(base) +
                               R"(,"quest_count":)" + std::to_string(count) + R"(,"ball":1}])")
                  .ok());
    // A single mark rule covering 0 to 5 points, so every score gets a mark.
    QVERIFY(admin.action("mark_rules", "insert", -1,
                         R"([{"id_test":)" + std::to_string(testId) + R"(,"ball_from":0,"ball_to":5,"info":"","result":"5"}])")
                .ok());
    QVERIFY(admin.action("groups", "insert", -1, R"([{"name":"9Б"}])").changed());
    const auto groups = parseRows(admin.action("groups", "select").record.data);
    QVERIFY(admin.action("users", "insert", -1, R"([{"fio":"Ученица","id_group":)" + rowValue(groups, 0, "id") + "}]")
                .changed());
    // The group holds one pupil, so the first row of its users is her id.
    pupil = idAt(parseRows(admin.action("users", "select", idAt(groups, 0)).record.data), 0);

    // The pupil answers Иванова's questions right and Петрова's wrong.
    const protocol::HttpClient http(server->address());
    const protocol::HttpResponse r = http.get("gettest.jsn?id_user=" + std::to_string(pupil) +
                                              "&id_test=" + std::to_string(testId) + "&pass=&prepare=0");
    std::string body = r.body;
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    QVERIFY2(doc.is_object(), body.c_str());
    nlohmann::json sheet = {{"id_user", pupil},
                            {"id_testing", doc["FInfo"]["id_testing"]},
                            {"srs", doc["FInfo"]["srs"]},
                            {"answers", nlohmann::json::array()}};
    int num = 1;
    for (const auto& sent : doc["FQuestions"]) {
      const TQuestion* q = nullptr;
      int variant = 0;
      // The owning base is found by question id. Variant 0 is right for Иванова's questions and
      // variant 1 is wrong for Петрова's.
      for (int b = 0; b < 2; ++b)
        for (const auto& candidate : bases[b].FQuestions)
          if (candidate->FQuestionID == sent["FQuestionID"].get<std::int64_t>()) {
            q = candidate.get();
            variant = b == 0 ? 0 : 1;
          }
      QVERIFY(q);
      sheet["answers"].push_back({{"num", num++},
                                  {"id", q->FQuestionID},
                                  {"key", std::to_string(q->FVariants[static_cast<std::size_t>(variant)].id) + ","},
                                  {"id_file", 0},
                                  {"max_ball", 0},
                                  {"user_ball", 0}});
    }
    // num starts at 1 and counts five answers, so it ends at 6.
    QCOMPARE(num, 6);
    const protocol::HttpResponse done = http.post(
        "getresult.jsn", "data=" + protocol::PercentEncode(sheet.dump()) + "&saveonly=0",
        "application/x-www-form-urlencoded");
    QVERIFY2(done.body.find("/results/") != std::string::npos, done.body.c_str());
  }
  void cleanupTestCase() { server.reset(); }

  void analysisShowsOneBarPerBase() {
    ScriptedPrompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    QVERIFY(session.setServerAddress(server->url(), error));
    AnalysisWindow analysis(session, " ORDER BY id DESC");
    QVERIFY(analysis.load());
    // Two figures: bases with the same name are kept apart and not merged.
    QCOMPARE(analysis.figures().size(), std::size_t{2});
    QString ivanova, petrova;
    for (const BaseFacility& f : analysis.figures()) {
      const QString name = QString::fromStdString(f.name);
      QVERIFY2(name.startsWith("Математика, Итоговая 9 класс ("), qPrintable(name));
      if (f.idFile == bases[0].Info().id) {
        ivanova = name;
        QCOMPARE(f.right, std::int64_t{2});
        QCOMPARE(f.count, std::int64_t{2});
      } else {
        QCOMPARE(f.idFile, bases[1].Info().id);
        petrova = name;
        QCOMPARE(f.right, std::int64_t{0});
        QCOMPARE(f.count, std::int64_t{3});
      }
    }
    // Иванова's label carries her name and the date baseMadeOn gives for her base's id.
    QVERIFY2(ivanova.contains("Иванова, " + QString::fromStdString(baseMadeOn(bases[0].Info().id))), qPrintable(ivanova));
    QVERIFY2(petrova.contains("Петрова"), qPrintable(petrova));
    // The chart has a bar for each, and the header adds up what the bars show.
    QList<qreal> bars = barValues(analysis.chart());
    std::sort(bars.begin(), bars.end());
    // 2/2 = 100 % and 0/3 = 0 %. The values are sorted because the order of the bars is not fixed.
    QCOMPARE(bars, (QList<qreal>{0.0, 100.0}));
    auto* axis = qobject_cast<QBarCategoryAxis*>(analysis.chart()->axes(Qt::Vertical).value(0));
    QVERIFY(axis);
    QCOMPARE(axis->count(), 2);
    // Across both bases 2 of 5 points were scored, 40.0 %.
    QCOMPARE(analysis.summary(), QString("Баз вопросов: 2. Набрано 2 из 5 баллов (40.0 %)."));
    analysis.show();
    // The window is drawn at two common screen sizes, to look at how the labels fit.
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
      analysis.setGeometry(QRect(QPoint(0, 0), screen));
      QTest::qWait(200);  // the chart lays out on posted events
      lumora::test::saveScreen(QString("analysis_same_named_%1x%2").arg(screen.width()).arg(screen.height()), screen,
                               {&analysis});
    }
    QVERIFY2(prompts.shown.isEmpty(), qPrintable(prompts.shown.join('\n')));
  }

  void ruleEditorListsBothApart() {
    ScriptedPrompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    QVERIFY(session.setServerAddress(server->url(), error));
    // A rule editor for a new rule (-1) of the test; prepare fills the list of bases.
    RecordEditor rule(session, EditMode::Rule, -1, testId);
    QVERIFY(rule.prepare());
    const QComboBox* bases = rule.form<RuleForm>().cmbRuleFile;
    // Both bases are listed, and their labels differ.
    QCOMPARE(bases->count(), 2);
    QVERIFY(bases->itemText(0) != bases->itemText(1));
    for (int i = 0; i < 2; ++i)
      QVERIFY2(bases->itemText(i).startsWith("Математика, Итоговая 9 класс ("),
               qPrintable(bases->itemText(i)));
  }
};

// Each suite runs in its own scope, so a suite's server stops before the next one starts. The
// statuses are ORed, so any failure gives a nonzero exit.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int status = 0;
  {
    AnalysisFiguresUnits units;
    status |= QTest::qExec(&units, argc, argv);
  }
  {
    AnalysisAgainstServer a;
    status |= QTest::qExec(&a, argc, argv);
  }
  {
    SameNamedBasesAgainstServer same;
    status |= QTest::qExec(&same, argc, argv);
  }
  return status;
}

#include "analysis_test.moc"
