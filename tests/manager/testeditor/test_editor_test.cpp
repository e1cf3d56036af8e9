// The test editor against a real kvxServer: building a test from installed
// bases, its settings and version, one window per test, the attempt limit as
// a pupil meets it in the browser, and the editor's pure helpers.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <deque>
#include <memory>

#include "tests/manager/Screenshot.h"
#include "tests/manager/ManagerTestServer.h"
#include "tests/manager/ManagerUnderTest.h"
#include "tests/manager/ScriptedPrompts.h"
#include "core/BaseFiles.h"
#include "core/FileUtils.h"
#include "core/QuestionBase.h"
#include "protocol/HttpClient.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/catalogue/RecordEditor.h"
#include "manager/connection/ServerSession.h"
#include "manager/testeditor/TestEditor.h"
#include "manager/connection/Prompts.h"
#include "protocol/Encoding.h"
#include "records/CatalogueRecords.h"
#include "records/JsonRows.h"

using namespace lumora;
using namespace lumora::manager;
using lumora::test::ManagerTestServer;
using lumora::test::ScriptedPrompts;

namespace {

using Manager = lumora::test::ManagerUnderTest;

// What the rule dialogs are filled with, in the order they open.
struct DialogInput {
  // The rule dialog's base combo is set to the entry whose data equals this id; markRule leaves it
  // at -1. Which form gets filled is decided by the dialog's mode, not by this field.
  std::int64_t base = -1;  // a rule; otherwise a mark rule
  // Taken as a position in the count combo: 10 selects index 9. A count of 0 gives index -1, which
  // leaves nothing selected.
  int count = 0;
  // Matched against the ball combo's item text, not its position, so 2 picks the item that reads
  // "2".
  int ball = 0;
  // Bounds of a score band, written as text into the mark dialog's two line edits.
  int from = 0, to = 0;
  QString info, mark;

  // Fills only the fields the rule form reads and leaves the band fields empty.
  static DialogInput rule(std::int64_t base, int count, int ball) { return {base, count, ball, 0, 0, {}, {}}; }
  static DialogInput markRule(int from, int to, const QString& info, const QString& mark) {
    return {-1, 0, 0, from, to, info, mark};
  }
};

// Each dialog opened through the returned runner takes the next input from the front of the shared
// deque. Sharing it lets a test push inputs after installing the runner and later check that they
// were all consumed.
RecordEditor::Runner scriptedDialogs(std::shared_ptr<std::deque<DialogInput>> inputs) {
  return [inputs](RecordEditor& dialog) {
    // With no input left the dialog is left untouched and not saved.
    if (inputs->empty()) return false;
    // Copied before pop_front, because a reference to the front element would dangle once it is
    // popped.
    const DialogInput in = inputs->front();
    inputs->pop_front();
    if (dialog.mode() == EditMode::Rule) {
      RuleForm& rule = dialog.form<RuleForm>();
      // findData compares against a qlonglong QVariant, so the combo's item data must be stored as
      // that type. An id that is not found yields index -1 and no selection.
      rule.cmbRuleFile->setCurrentIndex(rule.cmbRuleFile->findData(QVariant::fromValue<qlonglong>(in.base)));
      // setCurrentIndex does not emit QComboBox::activated, which Qt emits only on a user's
      // choice. Invoking it by hand runs what the form does when a user picks a base.
      QMetaObject::invokeMethod(rule.cmbRuleFile, "activated", Q_ARG(int, rule.cmbRuleFile->currentIndex()));
      // Positions are zero-based, so a count of n is the item at n - 1.
      rule.cmbRuleQuestCount->setCurrentIndex(in.count - 1);
      rule.cmbRuleBall->setCurrentIndex(rule.cmbRuleBall->findText(QString::number(in.ball)));
    } else {
      MarkRuleForm& mark = dialog.form<MarkRuleForm>();
      mark.edtMarkRuleBallFrom->setText(QString::number(in.from));
      mark.edtMarkRuleBallTo->setText(QString::number(in.to));
      mark.memMarkRuleInfo->setPlainText(in.info);
      // Tab in the message moves on to the mark; a tab written into the
      // message leaves the band unsaved and the test's checks fail.
      QTest::keyClick(mark.memMarkRuleInfo, Qt::Key_Tab);
      // If the Tab key was typed into the message instead of moving focus, the text no longer
      // matches. The runner then gives up without saving.
      if (mark.memMarkRuleInfo->toPlainText() != in.info) return false;
      mark.edtMarkRuleResult->setText(in.mark);
    }
    // The runner reports whatever save returns, so a refused form counts as not done.
    return dialog.save();
  };
}

// Returns the id of the inserted row, or -1 when the reply carries none.
std::int64_t newId(const protocol::ActionReply& reply) {
  std::int64_t id = -1;
  return protocol::newRowId(reply.record.data, id) ? id : -1;
}

// A base of count text questions, uploaded and installed as the transfer does.
std::int64_t installBase(const ManagerTestServer& server, ServerSession& session, const std::string& subject,
                         int count) {
  // The temporary folder and everything built in it are deleted when this function returns. By
  // then the bytes have already been read into memory.
  QTemporaryDir work;
  TQuestionBase base;
  // Only subject differs between calls; theme and password are the same for every base made here.
  base.SetInfo(subject, "Тема", "pw", 0);
  for (int i = 1; i <= count; ++i) {
    auto q = std::make_unique<TQuestion>();
    // Every question is a text question with the key "ответ", which is the answer Pupil::submit
    // gives, so a pupil's sheet scores in full.
    q->FQuestionType = "_Текст";
    q->SetQuestion(subject + ": вопрос " + std::to_string(i));
    q->FKey = "ответ";
    // Any question the base refuses aborts the whole install with -1.
    if (!base.addQuestion(std::move(q))) return -1;
  }
  // The id comes from TQuestionBase itself and names every file. The base is later found again by
  // its subject, not by this id.
  const QString id = QString::number(base.Info().id);
  QDir(work.path()).mkpath(id);
  const std::string jsc = work.filePath(id + ".jsc").toStdString();
  const std::string pack = work.filePath(id + ".packbase").toStdString();
  std::string bytes;
  // Saving the .jsc, packing it or reading the pack back each returns -1 on failure.
  if (!base.saveToFile(jsc) || !PackBase(jsc, pack) || !ReadWholeFile(pack, bytes)) return -1;
  const std::string name = id.toStdString() + ".packbase";
  // The upload is stored under "<id>.packbase" and installed by that same name, so the two names
  // must match.
  if (!server.admin().uploadFile(name, bytes).ok() || !server.admin().installBase(name).ok()) return -1;
  // Refreshed so that the session's cached base list includes the base just installed.
  if (!session.refreshList("bases")) return -1;
  // The first cached row with this subject wins. Callers therefore give each base a subject of its
  // own.
  for (int r = 0; r < rowCount(session.caches.bases); ++r)
    if (rowValue(session.caches.bases, r, "subject") == subject) return std::stoll(rowValue(session.caches.bases, r, "id"));
  return -1;
}

// What a real message box showed, caught while it runs modally.
struct ShownBox {
  const QWidget* parent = nullptr;  // compared only, never used
  QString text;
  bool defaultNo = false;
  bool seen = false;
};

// Watches for the next message box, notes it and presses button.
void answerNextBox(ShownBox& shown, QMessageBox::StandardButton button) {
  // The timer has no parent and deletes itself once it has answered. It polls because showing the
  // box blocks the caller in a modal event loop, and the timer still fires inside that loop.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, &shown, button] {
    // Until a message box is the active modal widget, each tick does nothing and the timer keeps
    // polling.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Everything is noted before the click, because the click closes the box.
    shown.parent = box->parentWidget();
    shown.text = box->text();
    shown.defaultNo = box->defaultButton() == box->button(QMessageBox::No);
    shown.seen = true;
    // Stopped first, so a box that opens later is not answered by this watcher as well.
    timer->stop();
    timer->deleteLater();
    box->button(button)->click();
  });
  timer->start();
}

// Reads the test's row straight from the server through the admin client, independent of any cache
// in the manager.
nlohmann::ordered_json testRow(const ManagerTestServer& server, std::int64_t id) {
  return parseRows(server.admin().action("tests", "get", id).record.data);
}

// The pupil's browser: asks for the test and submits a sheet.
struct Pupil {
  // Held by reference, so a Pupil must not outlive the server it talks to.
  const ManagerTestServer& server;
  std::int64_t id;

  // Asks with an empty password and prepare=0 and returns the raw body, which may be a message
  // instead of a test.
  std::string getTest(std::int64_t test) const {
    return protocol::HttpClient(server.address())
        .get("gettest.jsn?id_user=" + std::to_string(id) + "&id_test=" + std::to_string(test) + "&pass=&prepare=0")
        .body;
  }
  // Expects a UTF-8 byte order mark first. It drops those 3 bytes and the last 2 bytes: a 10-byte
  // body parses bytes 3 to 7. The size check keeps that length from going negative. A body without
  // the mark, or one that does not parse, gives a non-object that callers test with is_object.
  static nlohmann::json document(const std::string& body) {
    const std::string bom = "\xEF\xBB\xBF";
    if (body.rfind(bom, 0) != 0 || body.size() < 5) return nullptr;
    return nlohmann::json::parse(body.substr(3, body.size() - 5), nullptr, false);
  }
  std::string submit(const nlohmann::json& doc) const {
    // id_testing and srs are copied from the served document, which ties the sheet to the attempt
    // that document belongs to.
    nlohmann::json sheet = {{"id_user", id},
                            {"id_testing", doc["FInfo"]["id_testing"]},
                            {"srs", doc["FInfo"]["srs"]},
                            {"answers", nlohmann::json::array()}};
    int num = 1;
    // Questions are numbered from 1 in the order served, each with the key "ответ" that
    // installBase gave every question.
    for (const auto& q : doc["FQuestions"])
      sheet["answers"].push_back({{"num", num++}, {"id", q["FQuestionID"]}, {"key", "ответ"}, {"id_file", 0},
                                  {"max_ball", 0}, {"user_ball", 0}});
    // The sheet is percent-encoded as the data field. saveonly=0 finishes the attempt, and the
    // reply body is the result page's address.
    return protocol::HttpClient(server.address())
        .post("getresult.jsn", "data=" + protocol::PercentEncode(sheet.dump()) + "&saveonly=0",
              "application/x-www-form-urlencoded")
        .body;
  }
};

// A pupil without a password in a class of its own; -1 when either failed.
std::int64_t addPupil(const ManagerTestServer& server, const std::string& className, const std::string& fio) {
  // Looks in payload when it is non-empty, otherwise in record.data, and returns the first row
  // whose field equals value. It returns -1LL so that both returns are long long.
  const auto idWhere = [](const protocol::ActionReply& reply, const char* field, const std::string& value) {
    const auto rows = parseRows(reply.payload.empty() ? reply.record.data : reply.payload);
    for (int r = 0; r < rowCount(rows); ++r)
      if (rowValue(rows, r, field) == value) return std::stoll(rowValue(rows, r, "id"));
    return -1LL;
  };
  const nlohmann::json group = nlohmann::json::array({{{"name", className}}});
  // changed() false means the insert did not take, and the function stops with -1.
  if (!server.admin().action("groups", "insert", -1, group.dump()).changed()) return -1;
  // The group's id is found by name, so a class name used twice resolves to the first group with
  // it.
  const std::int64_t groupId = idWhere(server.admin().action("groups", "select"), "name", className);
  if (groupId < 0) return -1;
  const nlohmann::json pupil = nlohmann::json::array({{{"fio", fio}, {"id_group", groupId}}});
  if (!server.admin().action("users", "insert", -1, pupil.dump()).changed()) return -1;
  // Users are listed for this group only, so a pupil with the same full name in another class is
  // not picked.
  return idWhere(server.admin().action("users", "select", groupId), "fio", fio);
}

using lumora::test::saveScreenshot;

}  // namespace

// All slots share one server started in initTestCase. Each slot gives its tests subjects of their
// own, so rows from other slots do not get in the way.
class TestEditorAgainstServer : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;
  // Both ids are filled by initTestCase and stay -1 if it fails; later slots build rules on them.
  std::int64_t rivers = -1;  // 12 questions
  std::int64_t lakes = -1;   // 6 questions

 private slots:
  void initTestCase() {
    server = std::make_unique<ManagerTestServer>();
    server->start();
    // This Manager exists only to lend its session to installBase and is destroyed when
    // initTestCase ends.
    Manager m(server->url());
    rivers = installBase(*server, m.session, "Реки", 12);
    lakes = installBase(*server, m.session, "Озёра", 6);
    QVERIFY(rivers > 0 && lakes > 0);
  }
  // Destroys the server after the last slot, before the application exits.
  void cleanupTestCase() { server.reset(); }

  void timeLimitListMapsPositionsToMinutes() {
    // The list has 11 entries. The entry at position 3 reads "20 минут " with a trailing space.
    QCOMPARE(timeLimitItems().size(), 11);
    QCOMPARE(timeLimitItems().at(3), QString("20 минут "));
    const int minutes[] = {5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 240};
    // Each minute value in the array maps to its own position: 20 gives 3 and 240 gives 10.
    for (int i = 0; i < 11; ++i) QCOMPARE(timeLimitPosition(minutes[i]), i);
    // Values that are not in the list, including 0 and negatives, give -1.
    for (int other : {0, 25, 61, 241, -5}) QCOMPARE(timeLimitPosition(other), -1);
  }

  void totalsAndWarningsOfRuleRows() {
    RuleTotals totals;
    std::string bad;
    const auto rows = nlohmann::ordered_json::parse(
        R"([{"id":"1","base_name":"Реки, Тема","quest_count":"10","ball":"1","id_base":"1","base_quest_count":"12"},
            {"id":"2","base_name":"Озёра, Тема","quest_count":"5","ball":"2","id_base":"2","base_quest_count":"6"}])");
    // 10 questions at 1 point plus 5 at 2 points make 15 questions and 20 points.
    QVERIFY(sumRules(rows, totals, bad));
    QCOMPARE(totalsText(totals.count, totals.maximum), QString("Заданий: 15   Макс. балл: 20"));
    QVERIFY(ruleWarnings(rows).isEmpty());

    const auto damaged = nlohmann::ordered_json::parse(R"([{"quest_count":"10","ball":"x"}])");
    // The non-numeric ball stops the sum, and its text is handed back in bad.
    QVERIFY(!sumRules(damaged, totals, bad));
    QCOMPARE(bad, std::string("x"));
    QCOMPARE(totals.count, 15LL);  // the totals of before stay

    // 7 questions asked of a 6-question base gives one warning. The same base used by two rules
    // gives the other.
    const auto risky = nlohmann::ordered_json::parse(
        R"([{"base_name":"Озёра, Тема","quest_count":"7","ball":"1","id_base":"2","base_quest_count":"6"},
            {"base_name":"Озёра, Тема","quest_count":"2","ball":"1","id_base":"2","base_quest_count":"6"}])");
    const QStringList warnings = ruleWarnings(risky);
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[0].contains("7") && warnings[0].contains("их 6"), qPrintable(warnings[0]));
    QVERIFY2(warnings[1].contains("нескольких правилах"), qPrintable(warnings[1]));
  }

  void newTestIsBuiltSavedAndServedToAPupil() {
    Manager m(server->url());
    auto inputs = std::make_shared<std::deque<DialogInput>>();
    m.window->editorRunner = scriptedDialogs(inputs);
    // Table 2 is the list of tests: the new row is later found there by its id.
    QVERIFY(m.window->selectTable(2));
    // Kept so the list can be checked for exactly one more row after the save.
    const int testsBefore = m.window->model().dataRows();
    // Adding a record on this table opens a test editor window rather than a record dialog.
    m.window->addRecord();
    QCOMPARE(m.window->testEditors().openCount(), 1);
    // QPointer turns null when the editor is deleted, which is what the waits for closing rely on.
    QPointer<TestEditor> editor = m.window->testEditors().last();
    QVERIFY(editor);
    QVERIFY(editor->isVisible());

    // A new test's defaults.
    QCOMPARE(editor->edtName->text(), QString());
    QCOMPARE(editor->cmbTimeLimit->currentText(), QString("30 минут"));
    for (QComboBox* box : {editor->cmbShuffle, editor->cmbShowQuest, editor->cmbShowAnswer})
      QCOMPARE(box->currentText(), QString("Да"));
    QCOMPARE(editor->spnAttempts->value(), 0);
    // A new test gets an id_file of 16 decimal digits.
    QCOMPARE(QString::number(editor->test().id_file).size(), 16);
    QVERIFY(!editor->btnPrev->isEnabled());
    QVERIFY(editor->btnNext->isEnabled());

    // Without a name nothing reaches the server.
    editor->btnNextClick();
    editor->tlbRulesAddClick();
    QVERIFY(m.prompts.saw("warning: Заполните название теста!"));
    QCOMPARE(editor->testId(), std::int64_t{-1});
    QCOMPARE(editor->pgTest->currentWidget(), editor->tbsInfo);

    editor->edtName->setText("География: реки и озёра");
    editor->btnNextClick();
    // Inputs are queued before the click that opens the dialog, because the runner pops them as
    // the dialogs open.
    inputs->push_back(DialogInput::rule(rivers, 10, 1));
    // The first saved rule is what inserts the test on the server and gives the editor its id.
    editor->tlbRulesAddClick();
    const std::int64_t id = editor->testId();
    QVERIFY(id > 0);
    // Inserted switched off until it is saved.
    QCOMPARE(rowValue(testRow(*server, id), 0, "enable"), std::string("0"));
    // The public list of tests leaves out a test that is switched off.
    const std::string offered = protocol::HttpClient(server->address()).get("gettests.jsn").body;
    QVERIFY2(offered.find("География") == std::string::npos, offered.c_str());
    inputs->push_back(DialogInput::rule(lakes, 5, 2));
    editor->tlbRulesAddClick();
    QCOMPARE(editor->rules().dataRows(), 2);
    // 10×1 + 5×2 = 20 points over 15 questions; the same totals show on the rules page and on the
    // marks page.
    QCOMPARE(editor->pnlInfo->text(), QString("Заданий: 15   Макс. балл: 20"));
    QCOMPARE(editor->pnlInfo2->text(), editor->pnlInfo->text());
    QVERIFY(editor->lblRuleWarnings->isHidden());

    // Two bands, 0–12 and 13–20, together cover every score from 0 to the 20-point maximum.
    inputs->push_back(DialogInput::markRule(0, 12, "Надо повторить", "3"));
    inputs->push_back(DialogInput::markRule(13, 20, "Молодец, [ФИО]!", "5"));
    editor->btnNextClick();
    editor->tlbMarkAddClick();
    editor->tlbMarkAddClick();
    QCOMPARE(editor->marks().dataRows(), 2);
    QCOMPARE(editor->marks().value(1, "result"), std::string("5"));
    // On the last page there is no next page to move to.
    QVERIFY(!editor->btnNext->isEnabled());

    // Once inserted, the test still cannot be saved without a name.
    editor->edtName->setText("   ");
    m.prompts.shown.clear();
    // A refused save returns false and leaves the test switched off.
    QVERIFY(!editor->btnCloseClick());
    QVERIFY(m.prompts.saw("warning: Заполните название теста!"));
    QCOMPARE(rowValue(testRow(*server, id), 0, "enable"), std::string("0"));
    editor->edtName->setText("География: реки и озёра");

    // A fixed size keeps the three page screenshots the same size.
    editor->resize(700, 480);
    const char* pages[] = {"test-editor-info", "test-editor-rules", "test-editor-marks"};
    for (int page = 0; page < 3; ++page) {
      editor->pgTest->setCurrentIndex(page);
      saveScreenshot(*editor, pages[page]);
    }

    m.prompts.shown.clear();
    QVERIFY(editor->btnCloseClick());
    // QTRY_VERIFY keeps processing events until the editor's deferred deletion has happened.
    QTRY_VERIFY(editor.isNull());
    // Saved, and still off until the administrator switches it on.
    QCOMPARE(m.prompts.shown, QStringList{"information: " + kNewTestSavedOff});
    const auto row = testRow(*server, id);
    QCOMPARE(rowValue(row, 0, "enable"), std::string("0"));
    // The first save gives version 1 and keeps the default 30-minute limit.
    QCOMPARE(rowValue(row, 0, "version"), std::string("1"));
    QCOMPARE(rowValue(row, 0, "time_limit"), std::string("30"));
    // The main window's list came back with the new test.
    QCOMPARE(m.window->model().dataRows(), testsBefore + 1);
    QVERIFY(m.window->selectRowWhere("id", std::to_string(id)));
    // The list's question count is the sum of the rules: 10 + 5.
    QCOMPARE(m.window->model().value(m.window->currentRow(), "quest_count"), std::string("15"));
    // The switch-on tool shows for a test that is switched off.
    QVERIFY(m.window->toolAction("tlbOn")->isVisible());
    m.prompts.shown.clear();
    // 1 switches the test on. No prompt at all means the bands passed the check.
    m.window->switchTest(1);  // bands 0–12 and 13–20 cover the 20 points
    QVERIFY2(m.prompts.shown.isEmpty(), qPrintable(m.prompts.shown.join('\n')));
    QCOMPARE(rowValue(testRow(*server, id), 0, "enable"), std::string("1"));

    const Pupil pupil{*server, addPupil(*server, "8Б", "Лодкин Пётр")};
    QVERIFY(pupil.id > 0);
    const nlohmann::json doc = Pupil::document(pupil.getTest(id));
    QVERIFY(doc.is_object());
    QCOMPARE(static_cast<int>(doc["FQuestions"].size()), 15);
    // The served document gives the limit in seconds: 30 × 60 = 1800.
    QCOMPARE(doc["FInfo"]["time_limit"].get<int>(), 30 * 60);
    int worth = 0;
    // The points of the served questions add up to the rules' maximum of 20.
    for (const auto& q : doc["FQuestions"]) worth += q["FBall"].get<int>();
    QCOMPARE(worth, 20);
  }

  // Switching on refuses bands that leave a score without a mark or give
  // it two, says which, and the server refuses the same on its own.
  void switchingOnChecksTheMarkBands_data() {
    QTest::addColumn<QList<int>>("bands");  // from, to pairs
    QTest::addColumn<QString>("problem");   // empty: switched on
    // 10 falls in both 8–10 and 10–11, and 11 in both 10–11 and 11–12. The message names 10.
    QTest::newRow("overlapping") << QList<int>{0, 7, 8, 10, 10, 11, 11, 12} << "балл 10 даёт сразу две оценки";
    // With bands 0–7 and 9–12, a score of 8 gets no mark.
    QTest::newRow("gap") << QList<int>{0, 7, 9, 12} << "балл 8 не даёт никакой оценки";
    QTest::newRow("none") << QList<int>{} << "нет ни одной оценки";
    // One 12-question rule at 1 point gives a 12-point maximum, which 0–7 and 8–12 cover exactly.
    QTest::newRow("whole") << QList<int>{0, 7, 8, 12} << "";
  }
  void switchingOnChecksTheMarkBands() {
    QFETCH(QList<int>, bands);
    QFETCH(QString, problem);
    Manager m(server->url());
    // The data tag is in the subject because installBase finds the base by subject, and each row
    // installs one.
    const std::int64_t base = installBase(*server, m.session, QString("Полосы %1").arg(QTest::currentDataTag()).toStdString(), 12);
    QVERIFY(base > 0);
    TTest test;
    test.subject = std::string("Полосы ") + QTest::currentDataTag();
    nlohmann::json record = nlohmann::json::parse(test.ToJson());
    // Inserted switched off, so that switching on is what gets checked.
    record[0]["enable"] = 0;  // as the editor inserts a test
    const std::int64_t id = newId(server->admin().action("tests", "insert", -1, record.dump()));
    QVERIFY(id > 0);
    // 12 questions at 1 point each: the bands must cover 0 to 12.
    QVERIFY(server->admin()
                .action("test_rules", "insert", -1,
                        R"([{"id_test":)" + std::to_string(id) + R"(,"id_base":)" + std::to_string(base) +
                            R"(,"quest_count":12,"ball":1}])")
                .changed());
    // Bands are read as from/to pairs. Their marks are "2", "3" and on, taken from the pair's
    // index.
    for (int i = 0; i + 1 < bands.size(); i += 2)
      QVERIFY(server->admin()
                  .action("mark_rules", "insert", -1,
                          R"([{"id_test":)" + std::to_string(id) + R"(,"ball_from":)" + std::to_string(bands[i]) +
                              R"(,"ball_to":)" + std::to_string(bands[i + 1]) + R"(,"info":"","result":")" +
                              std::to_string(i / 2 + 2) + R"("}])")
                  .changed());
    // The server on its own, as any client meets it.
    const std::string direct = server->admin().action("tests", "update", id, R"([{"enable":1}])").record.data;
    if (problem.isEmpty()) {
      QCOMPARE(direct, std::string("OK"));
      // Switched back off, so that the window's switch-on below starts from the same state.
      QVERIFY(server->admin().action("tests", "update", id, R"([{"enable":0}])").changed());
    } else {
      QVERIFY2(QString::fromStdString(direct).contains(problem), direct.c_str());
    }
    // In both cases the test is off at this point: refused, or switched on and back off.
    QCOMPARE(rowValue(testRow(*server, id), 0, "enable"), std::string("0"));

    QVERIFY(m.window->selectTable(2));
    QVERIFY(m.window->selectRowWhere("id", std::to_string(id)));
    m.window->switchTest(1);
    if (problem.isEmpty()) {
      QVERIFY2(m.prompts.shown.isEmpty(), qPrintable(m.prompts.shown.join('\n')));
      QCOMPARE(rowValue(testRow(*server, id), 0, "enable"), std::string("1"));
    } else {
      // A refused switch-on shows exactly one warning, which names the server's problem.
      QCOMPARE(m.prompts.shown.size(), 1);
      QVERIFY2(m.prompts.shown[0].startsWith("warning: Тест не включён:") && m.prompts.shown[0].contains(problem),
               qPrintable(m.prompts.shown[0]));
      QCOMPARE(rowValue(testRow(*server, id), 0, "enable"), std::string("0"));
    }
  }

  // With the program's own message boxes: the close question opens above
  // the editor that asked, and once answered the editor takes clicks again.
  void closeQuestionOpensAboveTheEditor() {
    // The program's real Prompts, not scripted ones, so that real QMessageBox windows open and
    // answerNextBox catches them.
    Prompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    // setServerAddress fills error when it refuses the address.
    QVERIFY(session.setServerAddress(server->url(), error));
    MainWindow window(session, keys, QDir::tempPath());
    // Shown so that a message box has a visible window to open above.
    window.show();
    TTest test;
    test.subject = "Вопрос над окном";
    const std::int64_t id = newId(server->admin().action("tests", "insert", -1, test.ToJson()));
    QVERIFY(id > 0);
    QPointer<TestEditor> editor = window.openTestEditor(id);
    QVERIFY(editor && editor->isVisible());
    // A changed name gives the editor unsaved changes, so closing asks first.
    editor->edtName->setText("Вопрос над окном, исправлено");

    ShownBox shown;
    // The watcher is armed before close, because close does not return until the box is answered.
    answerNextBox(shown, QMessageBox::No);
    editor->close();
    QVERIFY(shown.seen);
    QCOMPARE(shown.text, kTestUnsavedQuestion);
    const QWidget* const editorWindow = editor.data();
    // Only the pointer is compared; the box's parent must be the editor itself.
    QCOMPARE(shown.parent, editorWindow);
    QVERIFY(editor && editor->isVisible());
    // No modal window is left, and the real mouse click below proves the editor takes input again.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(editor->pgTest->currentIndex(), 0);
    QTest::mouseClick(editor->btnNext, Qt::LeftButton);
    QCOMPARE(editor->pgTest->currentIndex(), 1);

    // A question that loses something opens with "Нет" as its default,
    // above the main window when no other window asks.
    editor->hide();
    ShownBox danger;
    answerNextBox(danger, QMessageBox::No);
    // dangerQuestion returns false when answered No.
    QVERIFY(!prompts.dangerQuestion(kDeleteQuestion));
    QVERIFY(danger.seen && danger.defaultNo);
    QCOMPARE(danger.parent, static_cast<const QWidget*>(&window));
    editor->show();
    ShownBox closing;
    // Yes to the close question lets the editor go.
    answerNextBox(closing, QMessageBox::Yes);
    editor->close();
    // After a close the editor is either deleted or hidden.
    QTRY_VERIFY(editor.isNull() || !editor->isVisible());
    // editorWindow was taken while the editor lived, so it is still fine to compare after the
    // editor is deleted.
    QCOMPARE(closing.parent, editorWindow);
  }

  void storedTimeLimitsAreShownKeptAndEachSaveRaisesTheVersion_data() {
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("shown");
    // 90 is in the list and shows as its item. 25 is not in the list and shows as a plain minute
    // count. 0 shows as no limit.
    QTest::newRow("in the list") << 90 << "1 час 30 мин.";
    QTest::newRow("first item") << 5 << "5 минут";
    QTest::newRow("not in the list") << 25 << "25 мин.";
    QTest::newRow("no limit") << 0 << "Без ограничения";
  }
  void storedTimeLimitsAreShownKeptAndEachSaveRaisesTheVersion() {
    QFETCH(int, minutes);
    QFETCH(QString, shown);
    Manager m(server->url());
    TTest test;
    test.subject = "Время " + std::to_string(minutes);
    test.time_limit = minutes;
    test.version = 7;
    const std::int64_t id = newId(server->admin().action("tests", "insert", -1, test.ToJson()));
    QVERIFY(id > 0);
    // Each open and close saves: version 7 becomes 8, then 9, although nothing was changed. The
    // stored limit is kept even when the list has no item for it.
    for (int save = 1; save <= 2; ++save) {
      QPointer<TestEditor> editor = m.window->openTestEditor(id);
      QVERIFY(editor);
      QCOMPARE(editor->cmbTimeLimit->currentText(), shown);
      // Showing a stored limit that is not in the list does not count as a change.
      QVERIFY(!editor->hasUnsavedChanges());
      QVERIFY(editor->btnCloseClick());
      QTRY_VERIFY(editor.isNull());
      const auto row = testRow(*server, id);
      QCOMPARE(rowValue(row, 0, "time_limit"), std::to_string(minutes));
      QCOMPARE(rowValue(row, 0, "version"), std::to_string(7 + save));
    }
    QVERIFY2(m.prompts.shown.isEmpty(), qPrintable(m.prompts.shown.join('\n')));
  }

  void oneEditorPerTestAskingBeforeUnsavedChangesGo() {
    Manager m(server->url());
    TTest test;
    test.subject = "Одно окно";
    const std::int64_t id = newId(server->admin().action("tests", "insert", -1, test.ToJson()));
    QVERIFY(m.window->selectTable(2));
    QVERIFY(m.window->selectRowWhere("id", std::to_string(id)));
    // A double-click opens the editor, and editRecord and openTestEditor then hand back that same
    // window instead of a second one.
    m.window->rowDoubleClicked();
    QPointer<TestEditor> editor = m.window->testEditors().find(id);
    QVERIFY(editor);
    m.window->editRecord();
    QCOMPARE(m.window->openTestEditor(id), editor.data());
    QCOMPARE(m.window->testEditors().openCount(), 1);

    editor->edtName->setText("Одно окно, исправлено");
    editor->cmbShuffle->setCurrentIndex(1);
    QVERIFY(editor->hasUnsavedChanges());
    // false answers the question by keeping the editor open with its changes.
    m.prompts.answer = [](const QString&) { return false; };
    editor->close();
    QVERIFY(m.prompts.saw("question: " + kTestUnsavedQuestion));
    QVERIFY(editor && editor->isVisible());
    // true discards the changes: the server keeps the original subject.
    m.prompts.answer = [](const QString&) { return true; };
    editor->close();
    QTRY_VERIFY(editor.isNull());
    QCOMPARE(rowValue(testRow(*server, id), 0, "subject"), std::string("Одно окно"));

    // An untouched editor closes without a question.
    m.prompts.shown.clear();
    // A freshly opened editor with no changes closes without any question.
    editor = m.window->openTestEditor(id);
    QVERIFY(editor);
    editor->close();
    QTRY_VERIFY(editor.isNull());
    QVERIFY(m.prompts.shown.isEmpty());

    // A new test inserted with its first rule but never saved: the question
    // says that it stays switched off.
    auto inputs = std::make_shared<std::deque<DialogInput>>();
    inputs->push_back(DialogInput::rule(lakes, 2, 1));
    m.window->editorRunner = scriptedDialogs(inputs);
    // -1 opens an editor for a new test.
    editor = m.window->openTestEditor(-1);
    QVERIFY(editor);
    editor->edtName->setText("Брошенный");
    // The first rule inserts the test switched off even though it was never saved.
    editor->tlbRulesAddClick();
    const std::int64_t abandoned = editor->testId();
    QVERIFY(abandoned > 0 && editor->insertedSwitchedOff());
    m.prompts.answer = [](const QString&) { return false; };
    editor->close();
    // Such a test gets its own question, not the one for ordinary unsaved changes.
    QVERIFY(m.prompts.saw("question: " + kNewTestUnsavedQuestion));
    QVERIFY(editor && editor->isVisible());
    m.prompts.answer = [](const QString&) { return true; };
    editor->close();
    QTRY_VERIFY(editor.isNull());
    // Discarding leaves the inserted test on the server, still switched off.
    QCOMPARE(rowValue(testRow(*server, abandoned), 0, "enable"), std::string("0"));

    // A test that cannot be loaded opens no window.
    QVERIFY(m.window->openTestEditor(id + 100000) == nullptr);
    QVERIFY(m.prompts.saw("error: " + kTestOpenError));
    QCOMPARE(m.window->testEditors().openCount(), 0);
  }

  void rulesTheBasesCannotServeAreWarnedAndDeleted() {
    Manager m(server->url());
    TTest test;
    test.subject = "Рискованный";
    const std::int64_t id = newId(server->admin().action("tests", "insert", -1, test.ToJson()));
    // Against the 6-question base, the 7 asks too much and the two rules share one base: both
    // warnings.
    for (int count : {7, 2}) {
      const nlohmann::json rule =
          nlohmann::json::array({{{"id_test", id}, {"id_base", lakes}, {"quest_count", count}, {"ball", 1}}});
      QVERIFY(newId(server->admin().action("test_rules", "insert", -1, rule.dump())) > 0);
    }
    QPointer<TestEditor> editor = m.window->openTestEditor(id);
    QVERIFY(editor);
    QVERIFY(!editor->lblRuleWarnings->isHidden());
    QVERIFY2(editor->lblRuleWarnings->text().contains("Озёра, Тема") &&
                 editor->lblRuleWarnings->text().contains("нескольких правилах"),
             qPrintable(editor->lblRuleWarnings->text()));
    // 7 + 2 questions at 1 point each.
    QCOMPARE(editor->pnlInfo->text(), QString("Заданий: 9   Макс. балл: 9"));

    // Row 0 holds the 7-question rule; the 2-question rule is what remains.
    editor->stgRules->selectRow(0);
    // Answering No to the delete question keeps both rules.
    m.prompts.answer = [](const QString&) { return false; };
    editor->tlbRulesDeleteClick();
    QCOMPARE(editor->rules().dataRows(), 2);
    m.prompts.answer = [](const QString&) { return true; };
    editor->tlbRulesDeleteClick();
    QVERIFY(m.prompts.saw("warningQuestion: Вы действительно желаете удалить выбранный элемент?"));
    QCOMPARE(editor->rules().dataRows(), 1);
    QCOMPARE(editor->pnlInfo->text(), QString("Заданий: 2   Макс. балл: 2"));
    // One rule of 2 questions from a 6-question base leaves nothing to warn about.
    QVERIFY(editor->lblRuleWarnings->isHidden());

    // Editing the rule that is left reloads the list and its totals.
    auto inputs = std::make_shared<std::deque<DialogInput>>();
    // 4 questions at 3 points from the other base: 4 questions, 12 points.
    inputs->push_back(DialogInput::rule(rivers, 4, 3));
    // The edit dialog runs through the editor's own runner, not the window's.
    editor->editorRunner = scriptedDialogs(inputs);
    editor->stgRules->selectRow(0);
    editor->tlbRulesEditClick();
    // The queued input was used, which means the edit dialog did open.
    QVERIFY(inputs->empty());
    QCOMPARE(editor->rules().value(0, "base_name"), std::string("Реки, Тема"));
    QCOMPARE(editor->pnlInfo->text(), QString("Заданий: 4   Макс. балл: 12"));
    editor->close();
  }

  void attemptLimitRefusesASecondAttemptButResumesTheFirst() {
    Manager m(server->url());
    auto inputs = std::make_shared<std::deque<DialogInput>>();
    m.window->editorRunner = scriptedDialogs(inputs);
    QPointer<TestEditor> editor = m.window->openTestEditor(-1);
    QVERIFY(editor);
    editor->edtName->setText("Одна попытка");
    // The limit is set before the first rule, whose insert creates the test.
    editor->spnAttempts->setValue(1);
    inputs->push_back(DialogInput::rule(lakes, 3, 1));
    editor->tlbRulesAddClick();
    const std::int64_t id = editor->testId();
    QVERIFY(id > 0);
    // One band 0–3 covers every score of 3 one-point questions.
    inputs->push_back(DialogInput::markRule(0, 3, "", "5"));
    editor->tlbMarkAddClick();
    QVERIFY(editor->btnCloseClick());
    // The server stores attempt_limit, and the window's list shows it in an "attempts" column.
    QCOMPARE(rowValue(testRow(*server, id), 0, "attempt_limit"), std::string("1"));
    QVERIFY(m.window->selectTable(2));
    QVERIFY(m.window->selectRowWhere("id", std::to_string(id)));
    QCOMPARE(m.window->model().value(m.window->currentRow(), "attempts"), std::string("1"));
    m.window->switchTest(1);  // saved switched off: on for the pupil
    QCOMPARE(rowValue(testRow(*server, id), 0, "enable"), std::string("1"));

    const Pupil pupil{*server, addPupil(*server, "9В", "Попыткин Иван")};
    QVERIFY(pupil.id > 0);
    // This first request opens the pupil's only allowed attempt.
    const std::string firstBody = pupil.getTest(id);
    const nlohmann::json first = Pupil::document(firstBody);
    QVERIFY2(first.is_object(), firstBody.c_str());
    // A reload in the middle of the attempt resumes it.
    const nlohmann::json again = Pupil::document(pupil.getTest(id));
    QVERIFY(again.is_object());
    // The same srs means the reload handed back the open attempt instead of starting a second.
    QVERIFY(again["FInfo"]["srs"] == first["FInfo"]["srs"]);
    // Submitting finishes the attempt, and the reply is the result page's address.
    const std::string address = pupil.submit(first);
    QVERIFY2(address.rfind("/results/", 0) == 0, address.c_str());
    // A further request is refused with a message that names the limit of 1.
    const std::string refused = pupil.getTest(id);
    QVERIFY2(refused.find("MSG Все попытки выполнения этого теста использованы. Разрешено попыток: 1") !=
                 std::string::npos,
             refused.c_str());

    // Reopened, the editor shows the limit; 0 lifts it again.
    editor = m.window->openTestEditor(id);
    QVERIFY(editor);
    QCOMPARE(editor->spnAttempts->value(), 1);
    // 0 shows the special text for no limit, and after the save the pupil can get the test again.
    editor->spnAttempts->setValue(0);
    QCOMPARE(editor->spnAttempts->text(), QString("Без ограничения"));
    QVERIFY(editor->btnCloseClick());
    QVERIFY(Pupil::document(pupil.getTest(id)).is_object());
  }
};

// Creates the application and runs every private slot of the class in order.
QTEST_MAIN(TestEditorAgainstServer)
#include "test_editor_test.moc"
