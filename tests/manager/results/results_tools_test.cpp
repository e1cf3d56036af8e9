// The results tools of kvxManager against a real kvxServer that trusts no
// one without the administrator key: pupils play their tests through the
// browser endpoints, then the filter, the text list, the report viewer and
// the summary work on the graded results.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTextDocument>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <algorithm>
#include <memory>
#include <set>

#include "tests/manager/Screenshot.h"
#include "tests/manager/ManagerTestServer.h"
#include "tests/manager/ManagerUnderTest.h"
#include "tests/manager/ScriptedPrompts.h"
#include "core/QuestionBase.h"
#include "protocol/HttpClient.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/results/ReportViewer.h"
#include "manager/results/ResultFilterDialog.h"
#include "manager/results/ResultQueries.h"
#include "manager/connection/ServerSession.h"
#include "manager/results/SummaryDialog.h"
#include "manager/connection/WaitDialog.h"
#include "protocol/Encoding.h"
#include "records/JsonRows.h"

using namespace lumora;
using namespace lumora::manager;
using lumora::test::ManagerTestServer;
using lumora::test::ScriptedPrompts;

namespace {

// Administrator key the fixture's server is started with; managers built with it act as
// administrator, while one built with an empty key has to obtain it through the scripted prompts.
const QString kKey = "ключ-администратора-7";

using Manager = lumora::test::ManagerUnderTest;

// Feeds the statements to the sqlite3 command-line tool on standard input. Closing the write
// channel is what lets sqlite3 reach end of input and exit. True only when the process starts,
// finishes within 30 s and exits with 0, so a missing sqlite3 binary or a failing statement both
// give false.
bool runSql(const QString& db, const QString& statements) {
  QProcess sqlite;
  sqlite.start("sqlite3", {db});
  if (!sqlite.waitForStarted()) return false;
  sqlite.write(statements.toUtf8());
  sqlite.closeWriteChannel();
  return sqlite.waitForFinished(30000) && sqlite.exitCode() == 0;
}

using lumora::test::saveScreenshot;

// Question i offers the answers i, i+1 and i+2, and its key is the id that the second variant
// holds after AddVariant, followed by a comma. For example, i=2 gives variants "2", "3" and "4",
// with the key on "3". Only question 1 carries the chart picture tag, which the report viewer test
// later expects to be fetched as images/chart.jpg.
std::unique_ptr<TQuestionBase> fourQuestions() {
  auto base = std::make_unique<TQuestionBase>();
  base->SetInfo("Математика", "Счёт", "pw", 0);
  for (int i = 1; i <= 4; ++i) {
    auto q = std::make_unique<TQuestion>();
    q->FQuestionType = std::string(kKindOne);
    q->SetQuestion("Сколько будет " + std::to_string(i) + " + 1?" + (i == 1 ? " [img]chart[/img]" : ""));
    for (int v = 0; v < 3; ++v) q->AddVariant(TVariant{0, std::to_string(i + v), 0});
    q->SetKey(std::to_string(q->FVariants[1].id) + ",");
    base->addQuestion(std::move(q));
  }
  return base;
}

// A pupil takes the test in the browser and hands it in with `wrong`
// answers wrong; the session number, or -1.
std::int64_t play(const ManagerTestServer& server, const TQuestionBase& base, std::int64_t user, std::int64_t test,
                  int wrong) {
  // Asks for the test with the pupil's password hash "1", the same hash the fixture stores for
  // every pupil.
  const protocol::HttpClient http(server.address());
  const protocol::HttpResponse got =
      http.get("gettest.jsn?id_user=" + std::to_string(user) + "&id_test=" + std::to_string(test) +
               "&pass=" + PasswordHash("1") + "&prepare=0");
  // The first three bytes of the body are skipped before parsing, so a body shorter than that, a
  // failed request or a non-200 status all give -1.
  if (!got.received() || got.status != 200 || got.body.size() < 3) return -1;
  const auto doc = nlohmann::json::parse(got.body.substr(3), nullptr, false);
  if (!doc.is_object()) return -1;
  // The session number and srs from the served test are sent back unchanged in the answer sheet.
  const std::int64_t session = doc["FInfo"]["id_testing"], srs = doc["FInfo"]["srs"];
  nlohmann::json sheet = {{"id_user", user}, {"id_testing", session}, {"srs", srs},
                          {"answers", nlohmann::json::array()}};
  // num follows the order in which the server served the questions. The first `wrong` of them keep
  // "0,", and the rest take the key of the matching original question. With wrong=2 and four
  // questions, answers 1 and 2 stay "0," and answers 3 and 4 carry keys, which the fixture expects
  // to score 2 of 4.
  int num = 1;
  for (const auto& q : doc["FQuestions"]) {
    const std::int64_t id = q["FQuestionID"];
    std::string key = "0,";
    for (const auto& original : base.FQuestions)
      if (original->FQuestionID == id && num > wrong) key = original->FKey;
    sheet["answers"].push_back({{"num", num++}, {"id", id}, {"key", key}, {"id_file", 0}, {"max_ball", 0},
                                {"user_ball", 0}});
  }
  // The sheet goes as a form field holding percent-encoded JSON, with saveonly=0. The session is
  // returned only on a 200 answer.
  const protocol::HttpResponse sent = http.post("getresult.jsn", "data=" + protocol::PercentEncode(sheet.dump()) +
                                                                    "&saveonly=0",
                                                "application/x-www-form-urlencoded");
  return sent.received() && sent.status == 200 ? session : -1;
}

// A set, so comparisons ignore the order in which the grid lists rows.
std::set<std::int64_t> shownIds(MainWindow& w) {
  std::set<std::int64_t> ids;
  for (int r = 0; r < w.model().dataRows(); ++r) ids.insert(w.model().rowId(r));
  return ids;
}

// Chooses the item of a chooser standing for id, as a click on it does.
bool choose(QComboBox* box, std::int64_t id) {
  // Compares item data as a long long. Returns false when no item holds the id, leaving the
  // current choice unchanged.
  for (int i = 0; i < box->count(); ++i)
    if (box->itemData(i).toLongLong() == id) {
      box->setCurrentIndex(i);
      return true;
    }
  return false;
}

}  // namespace

class ResultsTools : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;
  std::unique_ptr<TQuestionBase> base;
  // These ids equal the ones inserted by the SQL in initTestCase. The filter and summary tests
  // pass them straight to the choosers.
  std::int64_t class7 = 1, class8 = 2;
  std::int64_t ivanov = 1, petrova = 2, sidorov = 3;
  std::int64_t algebra = 1, physics = 2, chemistry = 3;
  std::vector<std::int64_t> results;   // result ids in the order played
  std::vector<std::int64_t> sessions;  // and their sessions
  // Taken once, so every test and every Manager work against the same day even if the run crosses
  // midnight.
  QDate today = QDate::currentDate();

 private slots:
  void initTestCase() {
    server = std::make_unique<ManagerTestServer>(ManagerTestServer::Settings{false, kKey});
    base = fourQuestions();
    const std::string baseId = std::to_string(base->FInfo.id);
    // The base file is written under bases/ as <id>.jsc before the server starts.
    QVERIFY(base->saveToFile((server->root() + "/bases/").toStdString() + baseId + ".jsc"));
    QImage chart(24, 16, QImage::Format_RGB32);
    chart.fill(Qt::darkGreen);
    // Written as PNG data under a .jpg name; the viewer test checks only that the decoded picture
    // is 24×16.
    QVERIFY(chart.save(server->root() + "/html/images/chart.jpg", "PNG"));
    const QString db = server->root() + "/bin/database.dbs";
    // QFile::copy fails when the target already exists, so this needs a server root without a
    // database.dbs.
    QVERIFY(QFile::copy(server->root() + "/bin/empty.dbs", db));
    const QString hash = QString::fromStdString(PasswordHash("1"));
    // Seeds two classes, puts pupils 1 and 2 in class 1 and pupil 3 in class 2, and adds one base
    // of four questions. Each of the three tests draws four questions from that base at one ball
    // each. A single mark rule row has id_test 0 and spans 0 to 100.
    QVERIFY(runSql(db, "INSERT INTO groups(id, name) VALUES(1, '7А'), (2, '8Б');\n"
                       "INSERT INTO users(id, fio, pass, id_group) VALUES(1, 'Иванов Иван', '" + hash + "', 1), "
                       "(2, 'Петрова Анна', '" + hash + "', 1), (3, 'Сидоров Олег', '" + hash + "', 2);\n"
                       "INSERT INTO bases(id, id_file, subject, quest_count) VALUES(1, '" +
                           QString::fromStdString(baseId) + "', 'Математика', 4);\n"
                       "INSERT INTO tests(id, subject, time_limit, show_questions, show_answers, enable) VALUES"
                       "(1, 'Алгебра', 10, 1, 1, 1), (2, 'Физика', 10, 1, 1, 1), (3, 'Химия', 10, 1, 1, 1);\n"
                       "INSERT INTO test_rules(id_test, id_base, quest_count, ball) VALUES(1, 1, 4, 1), (2, 1, 4, 1), "
                       "(3, 1, 4, 1);\n"
                       "INSERT INTO mark_rules(id_test, ball_from, ball_to, info, result) VALUES"
                       "(0, 0, 100, 'Оценка: [ОЦЕНКА]', '5');\n"));
    // Started only after the base, the picture and the database are in place.
    server->start();
    // pupil, test, wrong answers; stored afterwards at the time given.
    struct Play {
      std::int64_t user, test;
      int wrong;
      QDateTime at;
    };
    // With four questions and one ball each, the scores are 4, 3, 2, 4, 1 and 3. The times sit at
    // the day's edges (00:00:00, 23:59:59) and around 18:00, so the date filter's bounds show up
    // in the expected sets.
    const Play plays[] = {
        {ivanov, algebra, 0, QDateTime(today, QTime(9, 0))},
        {petrova, algebra, 1, QDateTime(today, QTime(19, 30))},
        {ivanov, physics, 2, QDateTime(today, QTime(23, 46))},
        {sidorov, algebra, 0, QDateTime(today.addDays(-1), QTime(12, 0))},
        {petrova, chemistry, 3, QDateTime(today, QTime(0, 0, 0))},
        {ivanov, chemistry, 1, QDateTime(today, QTime(23, 59, 59))},
    };
    QString moves;
    for (const Play& p : plays) {
      const std::int64_t session = play(*server, *base, p.user, p.test, p.wrong);
      QVERIFY(session > 0);
      sessions.push_back(session);
      // Result ids are taken to be 1 to 6 in the order played, which rests on the database
      // starting with no results.
      results.push_back(static_cast<std::int64_t>(results.size()) + 1);
      // The server stamps each result when it is handed in. The collected UPDATEs move each
      // result, found by its session, to the planned time in one sqlite3 run after all plays.
      moves += "UPDATE results SET created=" + QString::fromStdString(dayNumberText(p.at)) +
               " WHERE id_session=" + QString::number(session) + ";\n";
    }
    QVERIFY(runSql(db, moves));
    // Every result row is there, with its score, before any tool looks.
    const auto rows = parseRows(
        server->admin(kKey.toStdString()).action("results", "select", -1, " WHERE 1=1 ORDER BY id DESC").record.data);
    QCOMPARE(rowCount(rows), 6);
    QCOMPARE(rowValue(rows, 0, "ball"), std::string("3"));  // Иванов, Химия, one wrong
  }
  // Destroying the server ends it before the application quits.
  void cleanupTestCase() { server.reset(); }

  // Every section, filled (this server) and empty (a fresh one), at the two
  // common screen sizes: a list shows rows or says what it lacks, never a
  // blank row, and the header fits beside its buttons. The pictures go to
  // the build's artifacts for looking at.
  void sectionsAtScreenSizes() {
    // A second server with default settings and no seeded data. Only the filled server's manager
    // is given the key.
    ManagerTestServer empty;
    empty.start();
    const std::pair<const char*, const ManagerTestServer*> servers[] = {{"filled", server.get()}, {"empty", &empty}};
    for (const auto& [state, s] : servers) {
      Manager m(s->url(), s == server.get() ? kKey : QString(), today);
      m.window->show();
      QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
      for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
        m.window->resize(size);
        // For each of the five sections, the empty-list text is set exactly when there are no
        // rows. Grid row 0 is hidden exactly then too, so an empty list never shows a blank row.
        for (int tag = 1; tag <= 5; ++tag) {
          QVERIFY(m.window->selectTable(tag));
          const bool rows = m.window->model().dataRows() > 0;
          QCOMPARE(m.window->emptyText().isEmpty(), rows);
          QCOMPARE(m.window->grid()->isRowHidden(0), !rows);
          saveScreenshot(*m.window, QString("section%1_%2_%3x%4").arg(tag).arg(state).arg(size.width()).arg(size.height()));
        }
      }
    }
  }

  void filterChoosesResults_data() {
    // Dates are counted back from today; toDay applies only when fromDay ticks the date row. An
    // invalid toTime leaves the dialog's end time untouched.
    QTest::addColumn<int>("fromDay");  // days before today; -1: date row not ticked
    QTest::addColumn<int>("toDay");
    QTest::addColumn<QTime>("toTime");
    QTest::addColumn<qint64>("test");
    QTest::addColumn<qint64>("group");
    QTest::addColumn<qint64>("pupil");
    QTest::addColumn<QList<int>>("expected");  // positions in the order played, from 1
    const QTime end(23, 59, 59);
    // Expected positions follow the plays. Today holds 1, 2, 3, 5 and 6, and yesterday only 4
    // (Sidorov). Algebra holds 1, 2 and 4, and class 7 everything but 4. Ivanov holds 1, 3 and 6.
    QTest::newRow("nothing ticked") << -1 << -1 << end << -1LL << -1LL << -1LL << QList<int>{1, 2, 3, 4, 5, 6};
    // An invalid time leaves the window's own end of day.
    QTest::newRow("today, default times") << 0 << 0 << QTime() << -1LL << -1LL << -1LL << QList<int>{1, 2, 3, 5, 6};
    // Up to 18:00 keeps the plays at 09:00 and at 00:00:00 and drops those at 19:30, 23:46 and
    // 23:59:59.
    QTest::newRow("today up to 18:00") << 0 << 0 << QTime(18, 0) << -1LL << -1LL << -1LL << QList<int>{1, 5};
    QTest::newRow("yesterday") << 1 << 1 << end << -1LL << -1LL << -1LL << QList<int>{4};
    QTest::newRow("yesterday and today") << 1 << 0 << end << -1LL << -1LL << -1LL << QList<int>{1, 2, 3, 4, 5, 6};
    QTest::newRow("a test") << -1 << -1 << end << 1LL << -1LL << -1LL << QList<int>{1, 2, 4};
    QTest::newRow("a class") << -1 << -1 << end << -1LL << 1LL << -1LL << QList<int>{1, 2, 3, 5, 6};
    QTest::newRow("a pupil of the class") << -1 << -1 << end << -1LL << 1LL << 1LL << QList<int>{1, 3, 6};
    QTest::newRow("pupil and test") << -1 << -1 << end << 3LL << 1LL << 1LL << QList<int>{6};
    QTest::newRow("today, class, test") << 0 << 0 << end << 1LL << 1LL << -1LL << QList<int>{1, 2};
    // Chemistry in class 8 matches nothing, because Sidorov played only algebra.
    QTest::newRow("nothing matches") << -1 << -1 << end << 3LL << 2LL << -1LL << QList<int>{};
  }
  void filterChoosesResults() {
    QFETCH(int, fromDay);
    QFETCH(int, toDay);
    QFETCH(QTime, toTime);
    QFETCH(qint64, test);
    QFETCH(qint64, group);
    QFETCH(qint64, pupil);
    QFETCH(QList<int>, expected);
    Manager m(server->url(), kKey, today);
    m.window->start();
    QCOMPARE(m.window->model().name(), std::string("results"));
    ResultFilterDialog& f = *m.window->resultFilter();
    // The runner stands in for the dialog's modal loop: it gets the dialog and returns its result
    // code. Dates are set before the date row is ticked. A chooser that lacks the wanted id
    // rejects the dialog, which then fails the comparison of shown ids.
    f.runner = [&](ResultFilterDialog& d) {
      if (fromDay >= 0) {
        d.dtpFrom->setDate(today.addDays(-fromDay));
        d.dtpTo->setDate(today.addDays(-toDay));
        if (toTime.isValid()) d.dtpTimeTo->setTime(toTime);
        d.chkDate->setChecked(true);
      }
      if (test >= 0 && !choose(d.cmbSubject, test)) return int(QDialog::Rejected);
      if (group >= 0 && !choose(d.cmbGroup, group)) return int(QDialog::Rejected);
      if (pupil >= 0 && !choose(d.cmbUser, pupil)) return int(QDialog::Rejected);
      d.btnApply->click();
      return d.result();
    };
    // Triggering the toolbar action opens the filter; no message box is expected for any row,
    // including one that matches nothing.
    m.window->toolAction("tlbSearch")->trigger();
    QCOMPARE(m.prompts.shown, QStringList{});
    std::set<std::int64_t> want;
    // Positions count from 1, so position p maps to results[p-1].
    for (int position : expected) want.insert(results[static_cast<std::size_t>(position - 1)]);
    QCOMPARE(shownIds(*m.window).size(), want.size());
    QVERIFY(shownIds(*m.window) == want);
    // A WHERE clause and the filter notice both appear exactly when at least one row of the dialog
    // was used.
    const bool anything = fromDay >= 0 || test >= 0 || group >= 0 || pupil >= 0;
    QCOMPARE(m.window->resFilter().find("WHERE") != std::string::npos, anything);
    QVERIFY(m.window->resFilter().ends_with(" ORDER BY id DESC"));  // the order stays the list's own
    QCOMPARE(m.window->filterNoticeShown(), anything);
  }

  void filterTicksAndWarns() {
    Manager m(server->url(), kKey, today);
    m.window->start();
    ResultFilterDialog& f = *m.window->resultFilter();
    QStringList pupilsOf8;
    // Each check returns 0 (QDialog::Rejected) on an unexpected state. The filter then stays at
    // its default, and the comparisons after searchResults fail.
    f.runner = [&](ResultFilterDialog& d) {
      // Nothing ticked yet; choosing ticks the rows.
      if (d.chkDate->isChecked() || d.chkSubject->isChecked() || d.chkGroup->isChecked()) return 0;
      choose(d.cmbSubject, algebra);
      if (!d.chkSubject->isChecked()) return 0;
      d.dtpTimeFrom->setTime(QTime(1, 0));
      if (!d.chkDate->isChecked()) return 0;
      choose(d.cmbGroup, class7);
      // Class 7 holds two pupils, so choosing it fills the pupil chooser with exactly two.
      if (!d.chkGroup->isChecked() || d.cmbUser->count() != 2) return 0;
      choose(d.cmbUser, petrova);
      if (!d.chkUser->isChecked()) return 0;
      // Another class: its own pupils, none of them chosen.
      choose(d.cmbGroup, class8);
      // Collected to show that switching the class refills the pupil list with class 8's pupils
      // only.
      for (int i = 0; i < d.cmbUser->count(); ++i) pupilsOf8 << d.cmbUser->itemText(i);
      if (d.cmbUser->currentIndex() != -1) return 0;
      // Applying with the pupil row ticked but no pupil chosen must raise kFilterMissingChoice and
      // keep the dialog open instead of accepting.
      d.btnApply->click();  // the pupil row is ticked without a pupil
      if (d.result() == QDialog::Accepted) return 0;
      d.chkUser->setChecked(false);
      d.chkDate->setChecked(false);
      // Picking the test already shown ticks its row again.
      d.chkSubject->setChecked(false);
      // Emitting activated for the current index stands for the user picking the test already
      // shown. That re-ticks the row even though the selection did not change.
      emit d.cmbSubject->activated(d.cmbSubject->currentIndex());
      if (!d.chkSubject->isChecked()) return 0;
      d.btnApply->click();
      return d.result();
    };
    m.window->searchResults();
    QCOMPARE(pupilsOf8, QStringList{"Сидоров Олег"});
    QCOMPARE(m.prompts.shown, QStringList{"warning: " + kFilterMissingChoice});
    // With date and pupil unticked, only test 1 and class 2 remain, which leaves Sidorov's algebra
    // result alone.
    QCOMPARE(m.window->resFilter(), " WHERE 1=1 AND id_test=1 AND id_group=2 ORDER BY id DESC");
    QVERIFY(shownIds(*m.window) == std::set<std::int64_t>{results[3]});

    // Cancel leaves the filter; "Принять" with nothing ticked lists the newest again.
    f.runner = [](ResultFilterDialog& d) {
      // Ticking a row and then cancelling must leave the previous filter text unchanged.
      d.chkSubject->setChecked(true);
      d.btnCancel->click();
      return d.result();
    };
    m.window->searchResults();
    QCOMPARE(m.window->resFilter(), " WHERE 1=1 AND id_test=1 AND id_group=2 ORDER BY id DESC");
    // The choices come back after the lists are fetched anew.
    f.runner = [&](ResultFilterDialog& d) {
      // When reopened, the dialog fetches its lists again and must restore algebra and class 8 as
      // the chosen items.
      if (chosenId(*d.cmbSubject) != algebra || chosenId(*d.cmbGroup) != class8) return 0;
      saveScreenshot(d, "results_filter");
      for (QCheckBox* box : {d.chkDate, d.chkSubject, d.chkGroup, d.chkUser}) box->setChecked(false);
      d.btnApply->click();
      return d.result();
    };
    m.window->searchResults();
    // With no row ticked, applying restores the default filter and all six results.
    QCOMPARE(m.window->resFilter(), kDefaultResFilter);
    QCOMPARE(m.window->model().dataRows(), 6);
  }

  void textListOfShownResults() {
    Manager m(server->url(), kKey, today);
    m.window->start();
    m.window->resultFilter()->runner = [&](ResultFilterDialog& d) {
      // Class 7 and Ivanov leave his three results: algebra, physics and chemistry.
      choose(d.cmbGroup, class7);
      choose(d.cmbUser, ivanov);
      d.btnApply->click();
      return d.result();
    };
    m.window->searchResults();
    QCOMPARE(m.window->model().dataRows(), 3);
    QTemporaryDir dir;
    const QString path = dir.filePath("Список тестируемых.txt");
    QVERIFY(m.window->saveResultList(path));
    QCOMPARE(m.prompts.shown, QStringList{"information: Файл успешно сохранен"});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with a UTF-8 byte order mark and uses CRLF line ends. Equal counts of "\r\n"
    // and '\n' mean no line ends with a bare LF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.endsWith("\r\n"));
    QCOMPARE(bytes.count("\r\n"), 21);
    QCOMPARE(bytes.count('\n'), 21);
    // Splitting after the mark on 21 CRLFs gives 22 pieces. Piece 0 is empty, and each result
    // fills a block of seven pieces starting at 7r+1. Within a block, the name line is at offset
    // 2, the score at offset 3 and the 38-underscore rule at offset 5.
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n");
    QCOMPARE(lines.size(), 22);
    QCOMPARE(lines[0], QString());
    QCOMPARE(lines[3], QString("ФИО: Иванов Иван    Группа: 7А"));
    QCOMPARE(lines[6], QString(38, '_'));
    QStringList scores;
    for (int r = 0; r < 3; ++r) {
      QVERIFY(lines[7 * r + 1].startsWith("Предмет: "));
      // mid(9) drops the nine-character subject prefix. The subject and score are paired and then
      // sorted, so the check does not depend on the order of the listed rows.
      scores << lines[7 * r + 1].mid(9) + " " + lines[7 * r + 4];
    }
    scores.sort();
    // The scores follow the wrong counts given in the plays: algebra 0 wrong, physics 2 wrong and
    // chemistry 1 wrong, out of 4.
    QCOMPARE(scores, (QStringList{"Алгебра Набрано 4 из 4", "Физика Набрано 2 из 4", "Химия Набрано 3 из 4"}));
    // The physics result shows the 23:46 time written by the fixture's UPDATE, not the time it was
    // played.
    QVERIFY(lines.contains("Дата тестирования: " + today.toString("dd.MM.yyyy") + " 23:46:00"));

    // A file that cannot be written is reported, and nothing claims success.
    m.prompts.shown.clear();
    // A folder that does not exist makes the save fail with exactly one message, an error.
    // Clearing the shown messages first proves that no success message was added.
    QVERIFY(!m.window->saveResultList(dir.filePath("нет такой папки/список.txt")));
    QCOMPARE(m.prompts.shown.size(), 1);
    QVERIFY(m.prompts.shown[0].startsWith("error: "));
  }

  void viewerFetchesWithTheKey() {
    Manager m(server->url(), kKey, today);
    m.window->start();
    // sessions[2] is Ivanov's physics play, whose report page is reports/<session>.html.
    QVERIFY(m.window->selectRowWhere("id_session", std::to_string(sessions[2])));
    const std::string page = "reports/" + std::to_string(sessions[2]) + ".html";
    // Without the key this server gives the page to no one.
    QCOMPARE(protocol::HttpClient(server->address()).get(page).status, 403);
    // A double click on the selected row opens the viewer. It fetches the page with the key the
    // manager holds: no key prompt, no message, and the wait dialog gone once loading ends.
    m.window->rowDoubleClicked();
    ReportViewer& viewer = *m.window->reportViewer();
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.windowTitle(), QString("Листинг ответов"));
    QCOMPARE(viewer.address(), QUrl(server->url() + QString::fromStdString(page)));
    QVERIFY2(viewer.browser()->toPlainText().contains("Иванов Иван"), qPrintable(viewer.browser()->toPlainText()));
    QVERIFY(viewer.browser()->toPlainText().contains("Сколько будет"));
    // The pupil handed the test in: no time-out notice on the report.
    QVERIFY(!viewer.browser()->toPlainText().contains("Время вышло"));
    QCOMPARE(m.prompts.keyPrompts, 0);
    QCOMPARE(m.prompts.shown, QStringList{});
    QVERIFY(!m.window->waitDialog()->isVisible());
    saveScreenshot(viewer, "results_report_viewer");
    // Whose result and its total stand above the page; it prints and saves.
    QVERIFY2(viewer.total().startsWith("Иванов Иван, ") && viewer.total().contains(" баллов"),
             qPrintable(viewer.total()));
    QTemporaryDir saved;
    QVERIFY(viewer.print(saved.filePath("report.pdf")));
    QFile pdf(saved.filePath("report.pdf"));
    // A written PDF begins with the bytes "%PDF-".
    QVERIFY(pdf.open(QIODevice::ReadOnly) && pdf.read(5) == "%PDF-");
    QVERIFY(viewer.saveTo(saved.filePath("report.html")));
    QFile html(saved.filePath("report.html"));
    QVERIFY(html.open(QIODevice::ReadOnly) && QString::fromUtf8(html.readAll()).contains("Сколько будет"));
    // The picture of the first question came through the same link.
    const QUrl picture(server->url() + "images/chart.jpg");
    QVERIFY(viewer.browser()->fetched().contains(picture));
    // The picture is fetched through the viewer's own fetching, so the key also reaches this
    // request. The document may hold the resource as a pixmap, an image or raw bytes, and each
    // form is turned into a QImage before the size check.
    const QVariant image = viewer.browser()->document()->resource(QTextDocument::ImageResource, picture);
    QVERIFY(!image.isNull());
    // The document keeps what it decoded, or the bytes it was given.
    QImage loaded;
    if (image.typeId() == QMetaType::QPixmap) loaded = image.value<QPixmap>().toImage();
    else if (image.typeId() == QMetaType::QImage) loaded = image.value<QImage>();
    else loaded.loadFromData(image.toByteArray());
    QCOMPARE(loaded.size(), QSize(24, 16));

    // A link out of the report folder closes the viewer, fetching nothing.
    const qsizetype fetched = viewer.browser()->fetched().size();
    emit viewer.browser()->anchorClicked(QUrl("../action.cmd?table=groups&action=select"));
    QVERIFY(!viewer.isVisible());
    QCOMPARE(viewer.browser()->fetched().size(), fetched);

    struct Refused {
      const char* why;
      QString address;
    };
    const QString port = QString::number(server->address().port);
    // Each address leaves the server's reports folder, its host or port, the .html form or the
    // http scheme, or carries a user part. For each one, execute returns false, the viewer stays
    // hidden and the fetch count does not change.
    for (const Refused& r : {Refused{"another host", "http://example.com/" + QString::fromStdString(page)},
                             Refused{"another port", "http://127.0.0.1:1/" + QString::fromStdString(page)},
                             Refused{"not a page", server->url() + "reports/1.txt"},
                             Refused{"out of the folder", server->url() + "reports/../bin/server.ini"},
                             Refused{"below the folder", server->url() + "reports/x/1.html"},
                             Refused{"a file", "file:///etc/passwd"},
                             Refused{"a user in the address", "http://u@127.0.0.1:" + port + "/" +
                                                                  QString::fromStdString(page)}}) {
      QVERIFY2(!viewer.execute(QUrl(r.address)), r.why);
      QVERIFY2(!viewer.isVisible(), r.why);
      QCOMPARE(viewer.browser()->fetched().size(), fetched);
    }
    QVERIFY(!m.window->waitDialog()->isVisible());
    QCOMPARE(m.prompts.shown, QStringList{});

    // A report that is not there shows the server's own answer.
    QVERIFY(viewer.execute(QUrl(server->url() + "reports/999999.html")));
    QVERIFY(viewer.isVisible());
    QCOMPARE(viewer.browser()->toPlainText().trimmed(), QString("File not found"));
    QCOMPARE(m.prompts.shown, QStringList{});

    // The same page twice is fetched twice: it may have changed meanwhile.
    const QUrl same(server->url() + QString::fromStdString(page));
    // Repeating execute on the same address adds one more fetch of it. The count is taken relative
    // to `once` because the earlier loads already fetched that address.
    QVERIFY(viewer.execute(same));
    const qsizetype once = viewer.browser()->fetched().count(same);
    QVERIFY(viewer.execute(same));
    QCOMPARE(viewer.browser()->fetched().count(same), once + 1);
    QVERIFY(viewer.browser()->toPlainText().contains("Иванов Иван"));
    viewer.hide();
  }

  void viewerAsksForTheKeyAndReportsAStoppedServer() {
    // This manager has no key. The scripted prompts answer the first key request with kKey, and
    // exactly one request is expected.
    Manager m(server->url(), QString(), today);
    m.prompts.keys = {kKey};
    ReportViewer& viewer = *m.window->reportViewer();
    const QUrl page(server->url() + "reports/" + QString::number(sessions[0]) + ".html");
    QVERIFY(viewer.execute(page));
    QCOMPARE(m.prompts.keyPrompts, 1);
    QVERIFY(viewer.browser()->toPlainText().contains("Иванов Иван"));
    viewer.hide();

    // Started and then stopped, so its address has nothing serving it. Loading a report there must
    // fail with kReportLoadError and leave the viewer hidden.
    ManagerTestServer stopped;
    stopped.start();
    stopped.stop();
    Manager other(stopped.url(), kKey);
    QVERIFY(!other.window->reportViewer()->execute(QUrl(stopped.url() + "reports/1.html")));
    QVERIFY(!other.window->reportViewer()->isVisible());
    QCOMPARE(other.prompts.shown, QStringList{"error: " + kReportLoadError});
  }

  void summaryOfTheTickedTests() {
    Manager m(server->url(), kKey, today);
    m.window->start();
    QStringList listed;
    m.window->summaryDialog()->runner = [&](SummaryDialog& d) {
      // Asking for the tests before a class is chosen gives kSummaryNoClass, the only message this
      // run expects.
      d.btnGetSub->click();  // no class yet
      choose(d.cmbGroup, class7);
      d.btnGetSub->click();
      for (int i = 0; i < d.chbSubjects->count(); ++i)
        listed << d.chbSubjects->item(i)->text() + (d.chbSubjects->item(i)->checkState() == Qt::Checked ? "+" : "-");
      if (d.chbSubjects->count() > 0) d.chbSubjects->item(0)->setCheckState(Qt::Unchecked);
      saveScreenshot(d, "results_summary");
      d.btnReport->click();
      return d.result();
    };
    m.window->toolAction("tlbSvodn")->trigger();
    QCOMPARE(listed, (QStringList{"Алгебра+", "Физика+", "Химия+"}));
    QCOMPARE(m.prompts.shown, QStringList{"information: " + kSummaryNoClass});
    QCOMPARE(m.window->model().name(), std::string("svodn"));
    QStringList captions;
    for (const TColumnInfo& c : m.window->model().columns()) captions << QString::fromStdString(c.capt);
    // The test columns carry the tests' names rather than "Предмет 1".
    QCOMPARE(captions, (QStringList{"№ п/п", "ФИО пользователя", "Группа", "Физика", "Химия", "Всего"}));
    // The default attempt rule is the best attempt, and the legend numbers the ticked tests in
    // column order.
    QCOMPARE(m.window->summaryLegend(), QString("1 - Физика, 2 - Химия; учтена лучшая попытка"));
    QCOMPARE(m.window->caption(), QString("Сводный отчет: учтена лучшая попытка"));
    // Only class 7's two pupils appear. Ivanov has physics 2 plus chemistry 3, total 5. Petrova
    // never played physics, so her cell is empty, and she has 1 in chemistry.
    QCOMPARE(m.window->model().dataRows(), 2);
    QCOMPARE(m.window->model().value(0, "user_name"), std::string("Иванов Иван"));
    QCOMPARE(m.window->model().value(0, "subj1"), std::string("2"));
    QCOMPARE(m.window->model().value(0, "subj2"), std::string("3"));
    QCOMPARE(m.window->model().value(0, "summa"), std::string("5"));
    QCOMPARE(m.window->model().value(1, "subj1"), std::string());
    QCOMPARE(m.window->model().value(1, "subj2"), std::string("1"));
    // In the summary view the summary action stays visible and the result filter action is hidden.
    QVERIFY(m.window->toolAction("tlbSvodn")->isVisible());
    QVERIFY(!m.window->toolAction("tlbSearch")->isVisible());
    m.window->resize(800, 600);
    saveScreenshot(*m.window, "results_summary_grid");

    // "Обновить" repeats the same summary.
    m.window->refresh();
    QCOMPARE(m.window->model().columns().size(), 6u);
    QCOMPARE(m.window->model().value(0, "summa"), std::string("5"));

    // All three ticked: three columns; the dates shown now are the ones used.
    m.prompts.shown.clear();
    m.window->summaryDialog()->runner = [&](SummaryDialog& d) {
      // The reopened dialog keeps class 7. Ticking algebra again gives three test columns.
      if (chosenId(*d.cmbGroup) != class7) return 0;
      d.chbSubjects->item(0)->setCheckState(Qt::Checked);
      if (d.attempt() != SummaryAttempt::Best) return 0;  // the choice the window opens with
      d.cmbAttempt->setCurrentIndex(d.cmbAttempt->findData(static_cast<int>(SummaryAttempt::Last)));
      // The window and the dialog are placed together and captured at each screen size. The dialog
      // is hidden again before the report is formed.
      for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
        m.window->setGeometry(QRect(QPoint(0, 0), screen));
        m.window->show();
        d.show();
        d.move(m.window->geometry().center() - d.rect().center());
        QTest::qWait(50);
        lumora::test::saveScreen(QString("summary_attempt_%1x%2").arg(screen.width()).arg(screen.height()), screen,
                                 {m.window.get(), &d});
      }
      d.hide();
      d.btnReport->click();
      return d.result();
    };
    m.window->openSummary();
    QCOMPARE(m.window->model().columns().size(), 7u);
    // Ivanov's total becomes 4 + 2 + 3 = 9. Each pupil played each test at most once, so the last
    // attempt gives the same numbers as the best.
    QCOMPARE(m.window->model().value(0, "summa"), std::string("9"));
    QCOMPARE(m.window->summaryLegend(), QString("1 - Алгебра, 2 - Физика, 3 - Химия; учтена последняя попытка"));
    QCOMPARE(m.window->caption(), QString("Сводный отчет: учтена последняя попытка"));
    // The test columns carry the tests' names rather than "Предмет 1".
    QStringList named;
    for (const auto& c : m.window->model().columns())
      if (c.field.rfind("subj", 0) == 0) named << QString::fromStdString(c.capt);
    QCOMPARE(named, QStringList({"Алгебра", "Физика", "Химия"}));
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
      m.window->setGeometry(QRect(QPoint(0, 0), screen));
      QTest::qWait(50);
      lumora::test::saveScreen(QString("summary_grid_%1x%2").arg(screen.width()).arg(screen.height()), screen,
                               {m.window.get()});
    }

    // The day before: the class has no results then, so nothing to form,
    // though the list was fetched for today.
    m.window->summaryDialog()->runner = [&](SummaryDialog& d) {
      // Yesterday only Sidorov, from class 8, has a result. Forming the report for those dates
      // refetches the test list, finds it empty and reports kSummaryNoSubject instead of
      // accepting.
      d.dtpFrom->setDate(today.addDays(-1));
      d.dtpTo->setDate(today.addDays(-1));
      d.btnReport->click();
      if (d.chbSubjects->count() != 0) return 0;
      return d.result();
    };
    QVERIFY(!m.window->summaryDialog()->execute());
    QCOMPARE(m.prompts.shown, QStringList{"information: " + kSummaryNoSubject});
    // The failed attempt leaves the previous seven-column summary in place.
    QCOMPARE(m.window->model().columns().size(), 7u);
  }
};

int main(int argc, char** argv) {
  // A full QApplication, because the tests create, show and capture widgets.
  QApplication app(argc, argv);
  ResultsTools tests;
  return QTest::qExec(&tests, argc, argv);
}

#include "results_tools_test.moc"
