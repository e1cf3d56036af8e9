// kvxManager against a real kvxServer over a fresh installation: the
// sections, the editors, bulk pupils, retry and key prompts.
#include <QFile>
#include <QRegularExpression>
#include <QStyle>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <signal.h>

#include "tests/manager/Screenshot.h"
#include "tests/manager/ManagerTestServer.h"
#include "tests/manager/ManagerUnderTest.h"
#include "tests/manager/ScriptedPrompts.h"
#include "core/FileUtils.h"
#include "core/BaseFiles.h"
#include "core/QuestionBase.h"
#include "protocol/HttpClient.h"
#include "manager/catalogue/BulkPupilsDialog.h"
#include "manager/catalogue/PupilNames.h"
#include "manager/connection/ConnectionDialog.h"
#include "manager/connection/ManagerConfig.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/catalogue/RecordEditor.h"
#include "manager/connection/ServerSession.h"
#include "manager/connection/WaitDialog.h"
#include "manager/window/GroupsSection.h"
#include "manager/connection/Prompts.h"
#include "records/CatalogueRecords.h"
#include "records/JsonRows.h"

using namespace lumora;
using namespace lumora::manager;
using lumora::test::ManagerTestServer;
using lumora::test::ScriptedPrompts;

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  // Paint events seen on the watched widget; the wait check sets it back to zero before each round
  // and reads it from the poll timer.
  int count = 0;
  // Only counts. Handing the event on to QObject::eventFilter, which returns false, lets every
  // paint still reach the widget.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return QObject::eventFilter(watched, event);
  }
};

// One program: prompts, key store, session and window on one server.
using Manager = lumora::test::ManagerUnderTest;

// Does the pupil's password pass the browser's own check?
bool passwordWorks(const ManagerTestServer& server, std::int64_t userId, const std::string& password) {
  // An empty password is sent as an empty hash, not as the hash of "". After "Удалить пароль",
  // passwordWorks(server, id, "") asks whether the pupil now logs in with no password at all.
  const std::string hash = password.empty() ? std::string() : PasswordHash(password);
  // The hash is percent-encoded because it goes into a query string next to the other parameters.
  const protocol::HttpResponse r = protocol::HttpClient(server.address())
                                       .get("checkauth.jsn?id_user=" + std::to_string(userId) +
                                            "&pass=" + protocol::PercentEncode(hash));
  // A reply that never arrived counts as a failed check. Otherwise only a first row whose "res" is
  // exactly "1" passes.
  return r.received() && rowValue(parseRows(r.body), 0, "res") == "1";
}

// Linear scan that returns the first row whose field equals value exactly, or -1 when none does.
// Callers test for > 0, so a missing row fails their check instead of yielding a bogus id.
std::int64_t idWhere(const nlohmann::ordered_json& rows, const std::string& field, const std::string& value) {
  for (int i = 0; i < rowCount(rows); ++i)
    if (rowValue(rows, i, field) == value) return std::stoll(rowValue(rows, i, "id"));
  return -1;
}

// Runs an editor the way the administrator would: fill, then "Сохранить".
RecordEditor::Runner fillAndSave(std::function<void(RecordEditor&)> fill) {
  // The runner keeps its own copy of fill, so it stays usable after the caller's lambda is gone.
  // What save() returns becomes the runner's result.
  return [fill](RecordEditor& editor) {
    fill(editor);
    return editor.save();
  };
}

// Creates a class through the same editor the window uses and returns its id, or -1 if loading,
// saving or the lookup fails.
std::int64_t addClass(ServerSession& session, const std::string& name) {
  // Id -1 opens the editor for a new record; a class has no parent record, hence the second -1.
  RecordEditor editor(session, EditMode::Group, -1, -1);
  if (!editor.prepare()) return -1;
  editor.form<GroupForm>().edtGroupName->setText(QString::fromStdString(name));
  if (!editor.save()) return -1;
  // The class list cache is reloaded so that the new row is in caches.groups for the lookup below.
  session.refreshList("groups");
  // The lookup uses the trimmed name, because that is what the server keeps. "  Пробелы  вокруг  "
  // is found as "Пробелы  вокруг": only the outer spaces go, the inner double space stays. If two
  // classes share a name, the first row's id is returned.
  return idWhere(session.caches.groups, "name", QString::fromStdString(name).trimmed().toStdString());
}

// Names chosen to pass through JSON and URL encoding intact: Cyrillic with ё, quotes, a backslash,
// & and + and = and %, and outer and inner runs of spaces.
const char* const kNames[] = {"Ёжиков Артём", "O'Neil \"Jr\"", "back\\slash", "Tom & Jerry", "a+b=c", "100% true",
                              "  Пробелы  вокруг  "};

// A base of count typed-answer questions (answer "Нил"), installed the way
// the transfer does it.
bool installTextBase(const ManagerTestServer& server, const std::string& subject, const std::string& theme,
                     int count) {
  // The temporary directory and everything written into it are removed when the function returns,
  // after the upload.
  QTemporaryDir work;
  TQuestionBase base;
  base.SetInfo(subject, theme, "pw", 0);
  // Questions are numbered from 1 so that each text differs, e.g. "Река номер 3?" for i = 3.
  for (int i = 1; i <= count; ++i) {
    auto q = std::make_unique<TQuestion>();
    q->FQuestionType = "_Текст";
    q->SetQuestion("Река номер " + std::to_string(i) + "?");
    q->AddVariant(TVariant{0, "Нил", 0});  // a typed answer is checked against its one variant
    if (!base.addQuestion(std::move(q))) return false;
  }
  // The base's id names both the directory and the two files, so the uploaded file is
  // "<id>.packbase".
  const QString id = QString::number(base.Info().id);
  QDir(work.path()).mkpath(id);
  const std::string jsc = work.filePath(id + ".jsc").toStdString();
  const std::string pack = work.filePath(id + ".packbase").toStdString();
  std::string bytes;
  // The steps short-circuit: a failed save, pack or read returns false before anything reaches the
  // server.
  if (!base.saveToFile(jsc) || !PackBase(jsc, pack) || !ReadWholeFile(pack, bytes)) return false;
  const std::string name = std::to_string(base.Info().id) + ".packbase";
  // The upload and the install use the same name. The install is attempted only after the upload
  // succeeded.
  return server.admin().uploadFile(name, bytes).ok() && server.admin().installBase(name).ok();
}

using lumora::test::saveScreenshot;

}  // namespace

// All test functions here share one server, started once. Rows added by one function stay for the
// next, and screenshots() at the end depends on that; QtTest runs the private slots in the order
// they are declared.
class ManagerAgainstServer : public QObject {
  Q_OBJECT
  std::unique_ptr<ManagerTestServer> server;

 private slots:
  // Runs once before the first test function, so every later Manager connects to this one running
  // server.
  void initTestCase() {
    server = std::make_unique<ManagerTestServer>();
    server->start();
  }
  // Destroys the shared server after the last test function of this object.
  void cleanupTestCase() { server.reset(); }

  // One row per section: the tag selectTable takes, the table it should load, its caption, and the
  // object names of the toolbar actions that must be visible there.
  void everySectionListsWithItsTools_data() {
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("visible");
    QTest::newRow("bases") << 1 << "bases" << "Базы" << QStringList{"tlbUpload", "tlbSave", "tlbDelete", "tlbRefresh"};
    QTest::newRow("tests") << 2 << "tests" << "Тесты"
                           << QStringList{"tlbAdd", "tlbUpload", "tlbSave", "tlbEdit", "tlbDelete", "tlbRefresh"};
    QTest::newRow("classes") << 3 << "groups" << "Классы"
                             << QStringList{"tlbAdd", "tlbEdit", "tlbDelete", "tlbUsers", "tlbRefresh"};
    QTest::newRow("sessions") << 4 << "sessions" << "Сеансы" << QStringList{"tlbDelete", "tlbRefresh"};
    QTest::newRow("results") << 5 << "results" << "Результаты"
                             << QStringList{"tlbSearch", "tlbSvodn", "tlbExcel", "tlbList", "tlbAnalys", "tlbItems",
                                            "tlbScores", "tlbRefresh"};
  }
  // Each section is checked from a fresh window. Before any selection the caption is
  // kNoSectionCaption, and afterwards the section's own.
  void everySectionListsWithItsTools() {
    QFETCH(int, tag);
    QFETCH(QString, table);
    QFETCH(QStringList, visible);
    Manager m(server->url());
    QCOMPARE(m.window->caption(), kNoSectionCaption);
    QVERIFY(m.window->selectTable(tag));
    QCOMPARE(QString::fromStdString(m.window->model().name()), table);
    QTEST(m.window->caption(), "caption");
    QCOMPARE(m.window->model().columns().at(0).field, std::string("num"));
    // The server's width, or wider where the header needs it ("№ п/п").
    QVERIFY(m.window->grid()->columnWidth(0) >= 50);
    // All seventeen action names are checked in every row, so an action must be hidden exactly
    // where the row omits it. For example, tlbOn and tlbOff are hidden everywhere here, because no
    // test row is selected.
    for (const char* name : {"tlbAdd", "tlbAddUsers", "tlbUpload", "tlbSave", "tlbEdit", "tlbDelete", "tlbUsers",
                             "tlbOff", "tlbOn", "tlbSearch", "tlbSvodn", "tlbAnalys", "tlbItems", "tlbScores",
                             "tlbExcel", "tlbList", "tlbRefresh"})
      QVERIFY2(m.window->toolAction(name)->isVisible() == visible.contains(name), name);
    // Loading a section must not raise any prompt.
    QVERIFY(m.prompts.shown.isEmpty());
  }

  // One data row per entry of kNames; the row's tag is the name itself.
  void classAndPupilNamesRoundTrip_data() {
    QTest::addColumn<QString>("name");
    for (const char* n : kNames) QTest::newRow(n) << QString::fromUtf8(n);
  }
  // Each name is typed untrimmed and must come back trimmed. This holds for a class name and a
  // pupil name alike, and it is checked both in the JSON sent and in the editor reopened from the
  // server.
  void classAndPupilNamesRoundTrip() {
    QFETCH(QString, name);
    Manager m(server->url());
    const std::string stored = name.trimmed().toStdString();
    const std::int64_t classId = addClass(m.session, name.toStdString());
    QVERIFY2(classId > 0, qPrintable(m.prompts.shown.join('\n')));
    RecordEditor classEditor(m.session, EditMode::Group, classId, -1);
    QVERIFY(classEditor.prepare());
    QCOMPARE(classEditor.form<GroupForm>().edtGroupName->text().toStdString(), stored);

    RecordEditor add(m.session, EditMode::Pupil, -1, classId);
    QVERIFY(add.prepare());
    add.form<PupilForm>().edtPupilFio->setText(name);
    QVERIFY(add.save());
    // Compared as parsed JSON, so key order and the escaping of quotes or backslashes in the sent
    // text do not matter, only the values.
    const nlohmann::json expected = nlohmann::json::array({{{"fio", stored}, {"id_group", classId}}});
    QVERIFY2(nlohmann::json::parse(add.sentJson()) == expected, add.sentJson().c_str());
    QVERIFY(m.session.refreshList("users", classId));
    // The pupil is looked up by the trimmed name, which is how the server stored it.
    const std::int64_t pupilId = idWhere(m.session.caches.users, "fio", stored);
    QVERIFY(pupilId > 0);
    RecordEditor edit(m.session, EditMode::Pupil, pupilId, classId);
    QVERIFY(edit.prepare());
    QCOMPARE(edit.form<PupilForm>().edtPupilFio->text().toStdString(), stored);
  }

  // An empty name is refused before anything is sent; a name the class
  // already has (in any letter case or spacing) is asked about.
  void pupilNamesAreRequiredAndDuplicatesAsked() {
    // The class is made by the editor, so the duplicate check later has the class name it puts
    // into its question.
    Manager m(server->url());
    const std::int64_t classId = addClass(m.session, "Тёзки 7В");
    m.session.refreshList("groups");
    {
      RecordEditor empty(m.session, EditMode::Pupil, -1, classId);
      QVERIFY(empty.prepare());
      // A name of only spaces counts as empty.
      empty.form<PupilForm>().edtPupilFio->setText("   ");
      QVERIFY(!empty.save());
      // Exactly one prompt, the warning, shows that the refusal happened before any request that
      // could have raised another.
      QCOMPARE(m.prompts.shown, QStringList{"warning: " + kPupilNameMissing});
      RecordEditor emptyClass(m.session, EditMode::Group, -1, -1);
      QVERIFY(emptyClass.prepare());
      // A class editor saved without typing a name is refused the same way.
      QVERIFY(!emptyClass.save());
      QVERIFY(m.prompts.saw("warning: " + kClassNameMissing));
    }
    QVERIFY(m.session.refreshList("users", classId));
    // Zero pupils confirms that neither refused save reached the server.
    QCOMPARE(rowCount(m.session.caches.users), 0);

    RecordEditor first(m.session, EditMode::Pupil, -1, classId);
    QVERIFY(first.prepare());
    first.form<PupilForm>().edtPupilFio->setText("Алексеев Артём");
    m.prompts.shown.clear();
    QVERIFY(first.save());
    QVERIFY(m.prompts.shown.isEmpty());

    // In order: an exact repeat refused, the same name in other case and spacing refused, then an
    // exact repeat accepted.
    const struct {
      const char* typed;
      bool answer;  // to the duplicate question
    } cases[] = {{"Алексеев Артём", false}, {"  алексеев   артём ", false}, {"Алексеев Артём", true}};
    // Pupils the class should hold; it starts at 1 for the first one added above.
    int expected = 1;
    for (const auto& c : cases) {
      RecordEditor again(m.session, EditMode::Pupil, -1, classId);
      QVERIFY(again.prepare());
      again.form<PupilForm>().edtPupilFio->setText(QString::fromUtf8(c.typed));
      m.prompts.shown.clear();
      // The answer lambda captures c by reference. That is valid because c lives until the end of
      // this iteration, after save() returns.
      m.prompts.answer = [&c](const QString&) { return c.answer; };
      // save() succeeds only when the duplicate question is answered yes.
      QCOMPARE(again.save(), c.answer);
      // The question quotes the stored name and the class, not what was typed. The spaced
      // lower-case variant still yields the question with the existing spelling.
      QCOMPARE(m.prompts.shown, QStringList{"question: " + duplicatePupilQuestion("Алексеев Артём", "Тёзки 7В")});
      if (c.answer) ++expected;
      QVERIFY(m.session.refreshList("users", classId));
      QCOMPARE(rowCount(m.session.caches.users), expected);
    }
    // Editing a pupil without changing the name is no duplicate of itself;
    // the same name in another class is none either.
    m.prompts.answer = nullptr;
    // Taken from the users cache, which still holds the first class after the last refresh of the
    // loop.
    const std::int64_t own = idWhere(m.session.caches.users, "fio", "Алексеев Артём");
    const std::int64_t otherClass = addClass(m.session, "Другой 7Г");
    m.prompts.shown.clear();
    {
      RecordEditor other(m.session, EditMode::Pupil, -1, otherClass);
      QVERIFY(other.prepare());
      other.form<PupilForm>().edtPupilFio->setText("Алексеев Артём");
      // The same name in a different class is saved without a question.
      QVERIFY(other.save());
      QVERIFY(m.session.refreshList("users", otherClass));
      const std::int64_t single = idWhere(m.session.caches.users, "fio", "Алексеев Артём");
      // Opening the saved pupil by its id and saving it unchanged must not be taken for a
      // duplicate of itself.
      RecordEditor same(m.session, EditMode::Pupil, single, otherClass);
      QVERIFY(same.prepare());
      QVERIFY(same.save());
    }
    // No prompt at all was shown across both saves.
    QVERIFY2(m.prompts.shown.isEmpty(), qPrintable(m.prompts.shown.join('\n')));
    QVERIFY(own > 0);
  }

  // The two record warnings as the administrator sees them, with the
  // program's own message boxes over the editor, at two screen sizes.
  void recordEditorWarningsOnScreen() {
    // Real Prompts rather than scripted ones, so the program's own message boxes appear and can be
    // captured.
    Prompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    QVERIFY(session.setServerAddress(server->url(), error));
    MainWindow window(session, keys, QDir::tempPath());
    const std::int64_t classId = addClass(session, "Экран 6А");
    QVERIFY(classId > 0);
    TPupil pupil;
    pupil.fio = "Алексеев Артём";
    pupil.id_group = static_cast<std::int32_t>(classId);
    // Inserted through the admin API, bypassing the editor, so the class already holds the name
    // without any question being asked.
    QVERIFY(server->admin().action("users", "insert", -1, pupil.ToJson()).changed());
    // Tag 3 is the classes section. The class row is selected so that showPupils() lists its
    // pupils behind the editor.
    QVERIFY(window.selectTable(3));
    QVERIFY(window.selectRowWhere("name", "Экран 6А"));
    window.showPupils();
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
      window.setGeometry(QRect(QPoint(0, 0), screen));
      window.show();
      // A blank name gives the missing-name warning. The existing name gives the duplicate
      // question, with this class in its text.
      const struct {
        const char* typed;
        const char* name;
        QString expected;
      } cases[] = {{"  ", "record_empty_name", kPupilNameMissing},
                   {"Алексеев Артём", "record_duplicate_name", duplicatePupilQuestion("Алексеев Артём", "Экран 6А")}};
      for (const auto& c : cases) {
        RecordEditor editor(session, EditMode::Pupil, -1, classId, &window);
        QVERIFY(editor.prepare());
        editor.show();
        // Centres the editor over the window so that the screenshot shows it on top of the main
        // window.
        editor.move(window.geometry().center() - editor.rect().center());
        editor.form<PupilForm>().edtPupilFio->setText(QString::fromUtf8(c.typed));
        QString shown;
        // save() blocks inside the message box's own event loop. This timer runs in that loop
        // every 20 ms until the box is the active modal widget.
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, [&] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (!box) return;
          // Stopped first, so that a later tick cannot act on the box again while it is closing.
          timer.stop();
          shown = box->text();
          lumora::test::saveScreen(QString("%1_%2x%3").arg(c.name).arg(screen.width()).arg(screen.height()), screen,
                                   {&window, &editor, box});
          (box->button(QMessageBox::No) ? box->button(QMessageBox::No) : box->button(QMessageBox::Ok))->click();
        });
        timer.start();
        QVERIFY(!editor.save());
        QCOMPARE(shown, c.expected);
      }
    }
  }

  // Deleting a class says how many pupils go with it and that its results
  // stay; "Нет" keeps the class.
  void deletingAClassNamesWhatGoesWithIt() {
    Manager m(server->url());
    // The class gets three pupils and, below, two results. These are the counts the delete
    // question must state.
    const std::int64_t classId = addClass(m.session, "Выпуск 11Б");
    for (const char* name : {"Первый Ученик", "Второй Ученик", "Третий Ученик"}) {
      TPupil pupil;
      pupil.fio = name;
      pupil.id_group = static_cast<std::int32_t>(classId);
      QVERIFY(server->admin().action("users", "insert", -1, pupil.ToJson()).changed());
    }
    // Two results of the class, written as the server keeps them.
    QProcess sqlite;
    sqlite.start("sqlite3", {server->root() + "/bin/database.dbs"});
    QVERIFY(sqlite.waitForStarted());
    // busy_timeout makes sqlite3 wait up to 10000 ms for a lock held by the running server instead
    // of failing at once.
    sqlite.write(QString("PRAGMA busy_timeout=10000;\n"
                         "INSERT INTO results(id_user, user_name, id_group, group_name, id_test, test_name, ball, maxball,"
                         " created) VALUES (1, 'Первый Ученик', %1, 'Выпуск 11Б', 1, 'Тест', 3, 5, 46000.5),"
                         " (2, 'Второй Ученик', %1, 'Выпуск 11Б', 1, 'Тест', 4, 5, 46000.6);\n")
                     .arg(classId)
                     .toUtf8());
    // Closing stdin gives sqlite3 end of input, so it runs the statement and exits.
    sqlite.closeWriteChannel();
    QVERIFY(sqlite.waitForFinished(30000) && sqlite.exitCode() == 0);

    QVERIFY(m.window->selectTable(3));
    QVERIFY(m.window->selectRowWhere("name", "Выпуск 11Б"));
    // The question is built from session data; it must count the three pupils and say the class's
    // two results are kept.
    const QString question = classDeleteQuestion(m.session, classId, "Выпуск 11Б");
    QVERIFY2(question.contains("учащиеся: 3") && question.contains("Результаты класса (2) сохранятся"),
             qPrintable(question));
    m.prompts.answer = [](const QString&) { return false; };
    m.prompts.shown.clear();
    m.window->deleteRecord();
    // Exactly one dangerQuestion with that text, so the window asked once and sent nothing before
    // the answer.
    QCOMPARE(m.prompts.shown, QStringList{"dangerQuestion: " + question});
    QVERIFY(m.window->selectRowWhere("name", "Выпуск 11Б"));  // still there
    // With the scripted answer cleared, the second delete goes through and the class row is gone.
    m.prompts.answer = nullptr;
    m.window->deleteRecord();
    QVERIFY(!m.window->selectRowWhere("name", "Выпуск 11Б"));
  }

  void pupilPasswordCases() {
    Manager m(server->url());
    const std::int64_t classId = addClass(m.session, "Пароли");
    RecordEditor add(m.session, EditMode::Pupil, -1, classId);
    QVERIFY(add.prepare());
    add.form<PupilForm>().edtPupilFio->setText("Парольный Павел");
    // The password is given when the pupil is created, so the later cases start from a known
    // working one.
    add.form<PupilForm>().edtPupilPass->setText("first1");
    QVERIFY(add.save());
    m.session.refreshList("users", classId);
    const std::int64_t id = idWhere(m.session.caches.users, "fio", "Парольный Павел");
    QVERIFY(passwordWorks(*server, id, "first1"));

    // qFatal rather than QVERIFY: QVERIFY returns void from the enclosing function, which does not
    // fit a lambda that returns the editor. A failed load aborts the whole run instead.
    auto open = [&] {
      auto editor = std::make_unique<RecordEditor>(m.session, EditMode::Pupil, id, classId);
      if (!editor->prepare()) qFatal("pupil did not load");
      return editor;
    };
    {  // Saved without touching the password: no "pass" goes out, it stays.
      auto e = open();
      // A pupil loaded with a password opens in the Stored state, with an empty box.
      QCOMPARE(e->form<PupilForm>().passwordState(), PupilForm::PasswordState::Stored);
      QVERIFY(e->form<PupilForm>().edtPupilPass->text().isEmpty());
      e->form<PupilForm>().edtPupilPass->setFocus();  // entering the box changes nothing
      e->form<PupilForm>().edtPupilFio->setText("Парольный Павел Петрович");
      QVERIFY(e->save());
      // No "pass" key at all in the sent JSON, so the server keeps the old hash.
      QVERIFY(e->sentJson().find("pass") == std::string::npos);
      QVERIFY(passwordWorks(*server, id, "first1"));
    }
    {  // "Новый пароль" makes one, shows it and saves it; pressed again, another.
      auto e = open();
      e->form<PupilForm>().newPassword();
      const QString generated = e->form<PupilForm>().edtPupilPass->text();
      // The bulk entry's alphabet: no 0/O, 1/l/I.
      QVERIFY2(QRegularExpression("^[2-9a-km-np-z]{6}$").match(generated).hasMatch(), qPrintable(generated));
      // A generated password is shown in clear text and can still be edited.
      QCOMPARE(e->form<PupilForm>().edtPupilPass->echoMode(), QLineEdit::Normal);
      QVERIFY(e->form<PupilForm>().edtPupilPass->isEnabled() && !e->form<PupilForm>().edtPupilPass->isReadOnly());
      e->form<PupilForm>().newPassword();
      // A second press makes a different one; only the last one is saved.
      QVERIFY(e->form<PupilForm>().edtPupilPass->text() != generated);
      const QString saved = e->form<PupilForm>().edtPupilPass->text();
      QVERIFY(e->save());
      QVERIFY(!passwordWorks(*server, id, "first1"));
      QVERIFY(passwordWorks(*server, id, saved.toStdString()));
    }
    {  // The box cleared after "Новый пароль" is refused; a typed one replaces.
      auto e = open();
      // Reopened, the box masks its text again.
      QCOMPARE(e->form<PupilForm>().edtPupilPass->echoMode(), QLineEdit::Password);
      e->form<PupilForm>().newPassword();
      e->form<PupilForm>().edtPupilPass->clear();
      // Clearing the box after generating is refused, with a prompt asking for a new password.
      QVERIFY(!e->save());
      QVERIFY(m.prompts.saw("Введите новый пароль"));
      e->form<PupilForm>().edtPupilPass->setText("second2");
      QVERIFY(e->save());
      QVERIFY(passwordWorks(*server, id, "second2"));
    }
    {  // "Удалить пароль" leaves the pupil without one.
      auto e = open();
      e->form<PupilForm>().removePassword();
      QVERIFY(e->save());
      // Removing sends an explicit empty "pass", unlike the untouched case, which sends no key.
      QVERIFY(e->sentJson().find(R"("pass":"")") != std::string::npos);
      QVERIFY(passwordWorks(*server, id, ""));
      QVERIFY(!passwordWorks(*server, id, "second2"));
    }
  }

  void recordThatFailsToLoadOpensNoEditor() {
    Manager m(server->url());
    bool shown = false;
    // Id 987654 is not expected to exist. The runner must never run, open() returns false, and a
    // single error names the pupil that failed to open.
    const bool saved = RecordEditor::open(m.session, EditMode::Pupil, 987654, 1, nullptr, [&](RecordEditor&) {
      shown = true;
      return true;
    });
    QVERIFY(!saved);
    QVERIFY(!shown);
    QCOMPARE(m.prompts.shown, QStringList{"error: Ошибка открытия учащегося, повторите позже"});
  }

  void ruleAndMarkRuleEditors() {
    Manager m(server->url());
    // A new rule (id -1) under parent record 1. With no base chosen, the combo's index is -1 and
    // saving is refused.
    RecordEditor rule(m.session, EditMode::Rule, -1, 1);
    QVERIFY(rule.prepare());
    QCOMPARE(rule.windowTitle(), QString("Добавление правила"));
    QCOMPARE(rule.form<RuleForm>().cmbRuleFile->currentIndex(), -1);
    QVERIFY(!rule.save());
    QVERIFY(m.prompts.saw("warning: Заполните все значения"));

    // A test to hang the mark rule on.
    TTest test;
    test.subject = "Проверка оценок";
    test.time_limit = 10;
    // A test row is inserted directly, and newRowId takes its id from the reply to serve as the
    // mark rule's parent.
    const protocol::ActionReply inserted = server->admin().action("tests", "insert", -1, test.ToJson());
    std::int64_t testId = 0;
    QVERIFY(protocol::newRowId(inserted.record.data, testId));
    RecordEditor mark(m.session, EditMode::MarkRule, -1, testId);
    QVERIFY(mark.prepare());
    QCOMPARE(mark.windowTitle(), QString("Добавление правила оценки"));
    // A new mark rule starts with both bounds at "0"; only the upper bound and the result are
    // typed here.
    QCOMPARE(mark.form<MarkRuleForm>().edtMarkRuleBallFrom->text(), QString("0"));
    QCOMPARE(mark.form<MarkRuleForm>().edtMarkRuleBallTo->text(), QString("0"));
    mark.form<MarkRuleForm>().edtMarkRuleBallTo->setText("10");
    mark.form<MarkRuleForm>().edtMarkRuleResult->setText("5");
    QVERIFY(mark.save());
    // The bounds go out as numbers, the result as the string "5", and info as "". Parsed
    // comparison ignores key order.
    QVERIFY2(nlohmann::json::parse(mark.sentJson()) ==
                 nlohmann::json::parse(R"([{"id_test":)" + std::to_string(testId) +
                                       R"(,"ball_from":0,"ball_to":10,"info":"","result":"5"}])"),
             mark.sentJson().c_str());
  }

  void bulkPupilsGetWorkingPasswords() {
    Manager m(server->url());
    const std::int64_t classId = addClass(m.session, "Массовый 9В");
    BulkPupilsDialog& dialog = *m.window->bulkDialog();
    dialog.reset(classId);
    // A blank line, a tab inside a name, and spaces around it: the blank line is skipped and the
    // tab becomes one space, giving "Петрова Мария".
    dialog.memList->setPlainText("Иванов Иван\n\n  Петрова\tМария  \nСидоров Пётр\n");
    dialog.chkPassword->setChecked(true);
    // addPupils() returns how many were added; three names give three table rows with generated
    // passwords.
    QCOMPARE(dialog.addPupils(), 3);
    QCOMPARE(dialog.tblPupils->rowCount(), 3);
    QCOMPARE(dialog.tblPupils->item(1, BulkPupilsDialog::ColName)->text(), QString("Петрова Мария"));
    saveScreenshot(dialog, "bulk_pupils");
    // A second press sends nothing and keeps every name as it was.
    QCOMPARE(dialog.addPupils(), 0);
    QCOMPARE(dialog.tblPupils->rowCount(), 3);
    QCOMPARE(dialog.tblPupils->item(0, BulkPupilsDialog::ColName)->text(), QString("Иванов Иван"));

    QVERIFY(m.session.refreshList("users", classId));
    QCOMPARE(rowCount(m.session.caches.users), 3);
    // Each row's shown password must be at least six characters and must log in that row's pupil,
    // found by the name in the table.
    for (int row = 0; row < 3; ++row) {
      const QString password = dialog.tblPupils->item(row, BulkPupilsDialog::ColPassword)->text();
      QVERIFY(password.size() >= 6);
      const std::int64_t id =
          idWhere(m.session.caches.users, "fio", dialog.tblPupils->item(row, BulkPupilsDialog::ColName)->text().toStdString());
      QVERIFY(passwordWorks(*server, id, password.toStdString()));
    }

    // Closing before the slips are printed asks; printing writes a PDF.
    m.prompts.answer = [](const QString&) { return false; };
    // Before the slips are printed, closing asks, and a "no" keeps the dialog open.
    QVERIFY(!dialog.mayClose());
    QTemporaryDir out;
    const QString pdf = out.filePath("slips.pdf");
    m.prompts.answer = nullptr;
    // The address chooser is replaced so that printing does not stop to ask; it takes the first
    // address offered.
    dialog.addressChooser = [](const QStringList& offered) { return offered.front(); };
    QVERIFY(dialog.printSlips(pdf));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A PDF file begins with the bytes "%PDF-".
    QVERIFY(file.read(5) == "%PDF-");
    m.prompts.shown.clear();
    // Once the slips are printed, closing no longer asks.
    QVERIFY(dialog.mayClose());
    QVERIFY(m.prompts.shown.isEmpty());
  }

  // A pasted list whose names are already in the class or repeat in the
  // list (case and spacing aside) asks first; "Нет" adds nobody and keeps
  // the list. A list without names is refused.
  void bulkPupilsAskAboutDuplicateNames() {
    Manager m(server->url());
    // Each case has its own class that already holds one pupil. listed is what the duplicate
    // question must name: the pasted spelling with spaces collapsed for a clash with the class,
    // and the first spelling for repeats within the list.
    const struct {
      const char* pasted;
      bool answer;                 // to the duplicate question
      QStringList listed;          // the names the question lists; none: no question
      int added;
    } cases[] = {
        {"Новиков Олег\nСергеев Игорь", false, {}, 2},
        {"Новиков Олег\n  алексеев   артём ", false, {"алексеев артём"}, 0},
        {"Новиков Олег\n  алексеев   артём ", true, {"алексеев артём"}, 2},
        {"Кузнецов Иван\nкузнецов  иван\nКУЗНЕЦОВ ИВАН", false, {"Кузнецов Иван"}, 0},
        {"Алексеев Артём\nНовиков Олег\nНовиков  Олег", false, {"Алексеев Артём", "Новиков Олег"}, 0},
        {"\n   \n\t\n", true, {}, 0},
    };
    // Numbers the classes so that each case gets a fresh one and earlier cases cannot cause
    // duplicates.
    int number = 0;
    for (const auto& c : cases) {
      const std::string className = "Тёзки списком " + std::to_string(++number);
      const std::int64_t classId = addClass(m.session, className);
      TPupil pupil;
      pupil.fio = "Алексеев Артём";
      pupil.id_group = static_cast<std::int32_t>(classId);
      QVERIFY(server->admin().action("users", "insert", -1, pupil.ToJson()).changed());
      BulkPupilsDialog& dialog = *m.window->bulkDialog();
      dialog.reset(classId);
      const QString pasted = QString::fromUtf8(c.pasted);
      dialog.memList->setPlainText(pasted);
      m.prompts.shown.clear();
      // A yes in the blank-list case is never used, because the missing-names warning comes
      // instead of a question.
      m.prompts.answer = [&c](const QString&) { return c.answer; };
      QCOMPARE(dialog.addPupils(), c.added);

      QStringList expected;
      // One question when names clash, else one warning when the list is blank, else no prompt.
      if (!c.listed.isEmpty())
        expected << "question: " + duplicateBulkQuestion(c.listed, QString::fromStdString(className));
      else if (pasted.trimmed().isEmpty())
        expected << "warning: " + kBulkNamesMissing;
      QCOMPARE(m.prompts.shown, expected);
      QVERIFY(m.session.refreshList("users", classId));
      // 1 + added because of the pupil put into the class beforehand.
      QCOMPARE(rowCount(m.session.caches.users), 1 + c.added);
      if (c.added == 0) {  // nothing half added: the list waits in the memo
        QCOMPARE(dialog.tblPupils->rowCount(), 0);
        // Compared with the pasted text as it was, untrimmed, so nothing in the memo was
        // rewritten.
        QCOMPARE(dialog.memList->toPlainText(), pasted);
      } else {
        QCOMPARE(dialog.tblPupils->rowCount(), c.added);
        // After a successful add the memo is emptied and the table holds one row per added pupil.
        QVERIFY(dialog.memList->toPlainText().isEmpty());
      }
    }
    m.prompts.answer = nullptr;
  }

  // The bulk entry's duplicate question as the administrator sees it, with
  // the program's own message box over the dialog, at two screen sizes.
  void bulkDuplicateQuestionOnScreen() {
    // Real prompts again, so the box shown is the program's own QMessageBox.
    Prompts prompts;
    KeyStore keys{false};
    ServerSession session{prompts, keys};
    QString error;
    QVERIFY(session.setServerAddress(server->url(), error));
    MainWindow window(session, keys, QDir::tempPath());
    const std::int64_t classId = addClass(session, "Экран списком 8Б");
    TPupil pupil;
    pupil.fio = "Алексеев Артём";
    pupil.id_group = static_cast<std::int32_t>(classId);
    QVERIFY(server->admin().action("users", "insert", -1, pupil.ToJson()).changed());
    QVERIFY(window.selectTable(3));
    QVERIFY(window.selectRowWhere("name", "Экран списком 8Б"));
    window.showPupils();
    BulkPupilsDialog& dialog = *window.bulkDialog();
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
      window.setGeometry(QRect(QPoint(0, 0), screen));
      window.show();
      dialog.reset(classId);
      dialog.show();
      dialog.move(window.geometry().center() - dialog.rect().center());
      // One name already in the class, one new name, and one repeated in another letter case;
      // nothing may be added.
      dialog.memList->setPlainText("Алексеев Артём\nБорисова Вера\nГусев Дмитрий\nгусев дмитрий");
      QString shown;
      QTimer timer;
      timer.setInterval(20);
      connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer.stop();
        shown = box->text();
        lumora::test::saveScreen(QString("bulk_duplicate_question_%1x%2").arg(screen.width()).arg(screen.height()),
                                 screen, {&window, &dialog, box});
        // The question always has a "No" button, which refuses the whole list.
        box->button(QMessageBox::No)->click();
      });
      timer.start();
      QCOMPARE(dialog.addPupils(), 0);
      // The question lists the existing name and the first spelling of the repeated one, in list
      // order.
      QCOMPARE(shown, duplicateBulkQuestion({"Алексеев Артём", "Гусев Дмитрий"}, "Экран списком 8Б"));
      // Hidden before the next size. reset() at the top of the loop starts the dialog empty again.
      dialog.hide();
    }
  }

  void refusedRequestShowsTheServersText() {
    Manager m(server->url());
    // "not a record" is not JSON, so the server refuses it and sendCommand returns false.
    QVERIFY(!m.window->sendCommand("tests", "insert", "not a record", -1));
    // Exactly one prompt, the error; no retry question, because the server did answer.
    QCOMPARE(m.prompts.shown.size(), 1);
    // In the administrator's words, not the server's English.
    QVERIFY2(m.prompts.shown[0].startsWith("error: Сервер отклонил запрос"), qPrintable(m.prompts.shown[0]));
    QVERIFY2(!m.prompts.shown[0].contains("ERROR"), qPrintable(m.prompts.shown[0]));
  }

  void classRowActions() {
    Manager m(server->url());
    const std::int64_t classId = addClass(m.session, "Действия 5А");
    QVERIFY(m.window->selectTable(3));
    QVERIFY(m.window->selectRowWhere("name", "Действия 5А"));
    m.window->showPupils();
    // showPupils() swaps the grid to the users table of the selected class and names the class in
    // the caption.
    QCOMPARE(m.window->caption(), QString("Состав класса «Действия 5А»"));
    QCOMPARE(m.window->classShown(), classId);
    QCOMPARE(m.window->model().name(), std::string("users"));
    QVERIFY(m.window->toolAction("tlbAddUsers")->isVisible());
    // A refresh stays on the class's pupils rather than going back to the classes list.
    m.window->refresh();
    QCOMPARE(m.window->model().name(), std::string("users"));
    QCOMPARE(m.window->classShown(), classId);

    // Adding through the toolbar refreshes the same class's list.
    m.window->editorRunner = fillAndSave([](RecordEditor& e) { e.form<PupilForm>().edtPupilFio->setText("Новичок Нина"); });
    m.window->addRecord();
    // After the add the window reloads the same class, so the new pupil is its only data row.
    QCOMPARE(m.window->model().dataRows(), 1);
    QCOMPARE(m.window->model().value(0, "fio"), std::string("Новичок Нина"));
    m.window->selectRow(0);
    // A double click edits the row.
    m.window->editorRunner = fillAndSave([](RecordEditor& e) { e.form<PupilForm>().edtPupilFio->setText("Новичкова Нина"); });
    m.window->rowDoubleClicked();
    QCOMPARE(m.window->model().value(0, "fio"), std::string("Новичкова Нина"));
    // There is no scripted answer here, so the default answer of ScriptedPrompts decides; the row
    // is expected gone.
    m.window->deleteRecord();
    QVERIFY(m.prompts.saw("dangerQuestion: " + kDeleteQuestion));
    QCOMPARE(m.window->model().dataRows(), 0);
    // The model keeps one blank row when the list is empty, so rowCount() is 1 while dataRows() is
    // 0.
    QCOMPARE(m.window->model().rowCount(), 1);  // one empty row
    QVERIFY(!m.window->toolAction("tlbEdit")->isEnabled());
  }

  void testSwitchesOnAndOff() {
    Manager m(server->url());
    TTest test;
    test.subject = "Включаемый тест";
    std::int64_t id = 0;
    // Inserted switched on, as an older program could: switching off needs no check.
    QVERIFY(protocol::newRowId(
        server->admin().action("tests", "insert", -1, R"([{"subject":"Включаемый тест","enable":1}])").record.data, id));
    QVERIFY(m.window->selectTable(2));
    QVERIFY(m.window->selectRowWhere("id", std::to_string(id)));
    QVERIFY(m.window->toolAction("tlbOff")->isVisible());
    QVERIFY(!m.window->toolAction("tlbOn")->isVisible());
    // Switching off reloads the list; the row is found again by id before its "enable" value is
    // read.
    m.window->switchTest(0);
    QVERIFY(m.window->selectRowWhere("id", std::to_string(id)));
    QCOMPARE(m.window->model().value(m.window->currentRow(), "enable"), std::string("0"));
    QVERIFY(m.window->toolAction("tlbOn")->isVisible());
    QVERIFY(!m.window->toolAction("tlbOff")->isVisible());
  }

  void deletingABaseNamesItsTests() {
    // Twelve questions, so the rule's question-count box must offer twelve choices.
    QVERIFY(installTextBase(*server, "География", "Реки", 12));
    Manager m(server->url());
    QVERIFY(m.session.refreshList("bases"));
    const std::int64_t baseId = idWhere(m.session.caches.bases, "subject", "География");
    QVERIFY(baseId > 0);
    std::int64_t testId = 0;
    TTest test;
    test.subject = "Реки мира";
    QVERIFY(protocol::newRowId(server->admin().action("tests", "insert", -1, test.ToJson()).record.data, testId));
    m.window->editorRunner = {};
    RecordEditor rule(m.session, EditMode::Rule, -1, testId);
    QVERIFY(rule.prepare());
    // The base is chosen through its id stored as qlonglong item data, the type findData must
    // match.
    rule.form<RuleForm>().cmbRuleFile->setCurrentIndex(rule.form<RuleForm>().cmbRuleFile->findData(QVariant::fromValue<qlonglong>(baseId)));
    // setCurrentIndex does not emit activated, which in Qt comes only from user interaction. It is
    // invoked by hand so that the form fills the count box for this base.
    QMetaObject::invokeMethod(rule.form<RuleForm>().cmbRuleFile, "activated", Q_ARG(int, rule.form<RuleForm>().cmbRuleFile->currentIndex()));
    QCOMPARE(rule.form<RuleForm>().cmbRuleQuestCount->count(), 12);
    // Index 4 is the count "5", as the reopened editor confirms below.
    rule.form<RuleForm>().cmbRuleQuestCount->setCurrentIndex(4);
    // Index 1 is the score "2", as the reopened editor confirms below.
    rule.form<RuleForm>().cmbRuleBall->setCurrentIndex(1);
    QVERIFY(rule.save());
    // The sent rule carries no "id_file" key.
    QVERIFY(rule.sentJson().find("id_file") == std::string::npos);

    // Opened again, the rule shows its base, count and score.
    const protocol::ActionReply rules = server->admin().action("test_rules", "select", testId);
    const std::int64_t ruleId = std::stoll(rowValue(parseRows(rules.record.data), 0, "id"));
    RecordEditor again(m.session, EditMode::Rule, ruleId, testId);
    QVERIFY(again.prepare());
    QCOMPARE(again.windowTitle(), QString("Редактирование правила"));
    QCOMPARE(again.form<RuleForm>().cmbRuleFile->currentData().toLongLong(), baseId);
    // The base is shown as its subject and theme joined by ", ".
    QCOMPARE(again.form<RuleForm>().cmbRuleFile->currentText(), QString("География, Реки"));
    QCOMPARE(again.form<RuleForm>().cmbRuleQuestCount->count(), 12);
    QCOMPARE(again.form<RuleForm>().cmbRuleQuestCount->currentText(), QString("5"));
    QCOMPARE(again.form<RuleForm>().cmbRuleBall->currentText(), QString("2"));

    QVERIFY(m.window->selectTable(1));
    QVERIFY(m.window->selectRowWhere("id", std::to_string(baseId)));
    m.window->deleteRecord();
    // The delete question names, in «», the test whose rule uses the base.
    QVERIFY2(m.prompts.saw("«Реки мира»"), qPrintable(m.prompts.shown.join('\n')));
    QVERIFY(m.session.refreshList("bases"));
    QCOMPARE(idWhere(m.session.caches.bases, "subject", "География"), std::int64_t{-1});
  }

  // A session in progress is closed from the sessions section: the
  // question says it is graded, and its saved answers become a result.
  void closingASessionGradesIt() {
    // Three questions, so one rule of quest_count 3 with ball 1 gives a maximum of 3.
    QVERIFY(installTextBase(*server, "Гидрология", "Озёра", 3));
    Manager m(server->url());
    QVERIFY(m.session.refreshList("bases"));
    const std::int64_t baseId = idWhere(m.session.caches.bases, "subject", "Гидрология");
    QVERIFY(baseId > 0);
    const std::int64_t classId = addClass(m.session, "Сеансы 8А");
    QVERIFY(classId > 0);
    TPupil pupil;
    pupil.fio = "Закрываемый Сеанс";
    pupil.id_group = static_cast<std::int32_t>(classId);
    // The pupil gets a password because the gettest.jsn request below sends the hash of "7531".
    pupil.pass = "7531";
    pupil.passChanged = true;
    QVERIFY(server->admin().action("users", "insert", -1, pupil.ToJson()).changed());
    QVERIFY(m.session.refreshList("users", classId));
    const std::int64_t pupilId = idWhere(m.session.caches.users, "fio", pupil.fio);
    TTest test;
    test.subject = "Озёра мира";
    test.time_limit = 30;
    std::int64_t testId = 0;
    QVERIFY(protocol::newRowId(server->admin().action("tests", "insert", -1, test.ToJson()).record.data, testId));
    // One rule draws all three questions from the base, each worth 1.
    QVERIFY(server->admin()
                .action("test_rules", "insert", -1,
                        R"([{"id_test":)" + std::to_string(testId) + R"(,"id_base":)" + std::to_string(baseId) +
                            R"(,"quest_count":3,"ball":1}])")
                .changed());
    // One mark rule covers scores 0 to 3.
    QVERIFY(server->admin()
                .action("mark_rules", "insert", -1,
                        R"([{"id_test":)" + std::to_string(testId) + R"(,"ball_from":0,"ball_to":3,"info":"","result":"3"}])")
                .changed());
    // The test is switched on before the pupil starts it.
    QVERIFY(server->admin().action("tests", "update", testId, R"([{"enable":1}])").changed());
    // Starts the test as the browser does, which opens a session for this pupil.
    const protocol::HttpResponse started =
        protocol::HttpClient(server->address())
            .get("gettest.jsn?id_user=" + std::to_string(pupilId) + "&id_test=" + std::to_string(testId) +
                 "&pass=" + PasswordHash("7531") + "&prepare=0");
    QVERIFY2(started.received() && started.status == 200 && started.body.find("FQuestions") != std::string::npos,
             started.body.c_str());
    // One answer saved, right ("Нил"), the rest never given.
    const auto doc = nlohmann::json::parse(started.body.substr(3));
    // id_testing and srs are echoed from the reply's FInfo, and the one answer uses the first
    // question's id.
    const nlohmann::json sheet = {
        {"id_user", pupilId},
        {"id_testing", doc["FInfo"]["id_testing"]},
        {"srs", doc["FInfo"]["srs"]},
        {"answers",
         {{{"num", 1}, {"id", doc["FQuestions"][0]["FQuestionID"]}, {"key", "Нил"}, {"id_file", 0}, {"max_ball", 0},
           {"user_ball", 0}}}}};
    // saveonly=1 stores the answers while the session stays open, which is what the sessions
    // section then closes.
    const protocol::HttpResponse saved = protocol::HttpClient(server->address())
                                             .post("getresult.jsn", protocol::FormBody({{"data", sheet.dump()}, {"saveonly", "1"}}),
                                                   "application/x-www-form-urlencoded");
    QVERIFY2(saved.received() && saved.body.find("OK") != std::string::npos, saved.body.c_str());

    QVERIFY(m.window->selectTable(4));
    // In the sessions section the delete action is labelled as ending with grading.
    QCOMPARE(m.window->toolAction("tlbDelete")->text(), QString("Завершить с проверкой"));
    QVERIFY(m.window->selectRowWhere("fio", pupil.fio));
    // The first delete is refused, so the session must still be listed.
    m.prompts.answer = [](const QString&) { return false; };
    m.window->deleteRecord();
    QVERIFY2(m.prompts.saw("Завершить с проверкой выбранный сеанс?"), qPrintable(m.prompts.shown.join('\n')));
    QVERIFY2(m.window->selectRowWhere("fio", pupil.fio), "a refused question keeps the session");
    m.prompts.answer = {};
    m.window->deleteRecord();
    // Reloaded so that the closed session is gone from the list.
    m.window->refreshTable();
    QVERIFY(!m.window->selectRowWhere("fio", pupil.fio));
    QVERIFY(m.window->selectTable(5));
    QVERIFY2(m.window->selectRowWhere("user_name", pupil.fio), "the closed session is a result");
    QCOMPARE(m.window->model().value(m.window->currentRow(), "test_name"), std::string("Озёра мира"));
    // maxball 3 is three questions at 1 each.
    QCOMPARE(m.window->model().value(m.window->currentRow(), "maxball"), std::string("3"));
    // ball 1 comes from the one right answer; the two unanswered questions give nothing.
    QCOMPARE(QString::fromStdString(m.window->model().value(m.window->currentRow(), "ball")), QString("1"));
  }

  void gridKeepsWidthsSortsAndSearches() {
    Manager m(server->url());
    // Three classes, one in lower case, to show that sorting ignores letter case.
    for (const char* name : {"Сортировка 1", "сортировка 3", "Сортировка 2"}) QVERIFY(addClass(m.session, name) > 0);
    QVERIFY(m.window->selectTable(3));
    QTableView* grid = m.window->grid();
    // A width set by hand must survive a refresh of the same table.
    grid->setColumnWidth(1, 333);
    QVERIFY(m.window->selectRowWhere("name", "Сортировка 2"));
    const int row = m.window->currentRow();
    m.window->refresh();
    QCOMPARE(grid->columnWidth(1), 333);
    // The same row stays selected after the refresh.
    QCOMPARE(m.window->currentRow(), row);

    // Sorted by name whatever the letter case; the row actions act on the
    // row shown as selected, not on the row at that position in the reply.
    grid->sortByColumn(1, Qt::DescendingOrder);
    m.window->searchBox()->setText("сортировка");
    QCOMPARE(m.window->proxy().rowCount(), 3);
    // Sorted descending and case-blind, "сортировка 3" is on top of the proxy; currentRow() maps
    // it back to the model.
    grid->setCurrentIndex(m.window->proxy().index(0, 1));
    QCOMPARE(m.window->model().value(m.window->currentRow(), "name"), std::string("сортировка 3"));
    // A model row other than 0 shows that currentRow() went through the proxy rather than reading
    // the position on screen.
    QVERIFY(m.window->currentRow() != 0);
    // Only "Сортировка 1" contains "ка 1".
    m.window->searchBox()->setText("ка 1");
    QCOMPARE(m.window->proxy().rowCount(), 1);

    // Another table brings its own widths and clears the search.
    QVERIFY(m.window->selectTable(1));
    // The bases table gets 150 again, not the 333 set on the classes table.
    QCOMPARE(grid->columnWidth(1), 150);
    QVERIFY(m.window->searchBox()->text().isEmpty());
  }

  // Every section's picture beside its caption is drawn at one size, on
  // the usual screens.
  void sectionIconsShareOneSize() {
    Manager m(server->url());
    // The window's caption picture; the check fails if no QLabel has that object name.
    const auto* icon = m.window->findChild<QLabel*>("imgIcon");
    QVERIFY(icon);
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
      m.window->setGeometry(QRect(QPoint(0, 0), screen));
      m.window->show();
      for (const auto& [tag, name] : {std::pair{1, "bases"}, {2, "tests"}, {3, "groups"}, {4, "sessions"}, {5, "results"}}) {
        QVERIFY(m.window->selectTable(tag));
        const QPixmap shown = icon->pixmap();
        // deviceIndependentSize divides by the pixmap's device pixel ratio, so 48×48 is checked in
        // logical pixels on any screen scale.
        QVERIFY2(shown.deviceIndependentSize().toSize() == QSize(48, 48),
                 qPrintable(QString("%1: %2x%3").arg(name).arg(shown.width()).arg(shown.height())));
        // Screenshots only for the bases and sessions sections at each size.
        if (tag == 1 || tag == 4)
          lumora::test::saveScreen(QString("main_%1_%2x%3").arg(name).arg(screen.width()).arg(screen.height()), screen,
                                   {m.window.get()});
      }
    }
    m.window->hide();
  }

  // Last: the lists hold what the tests before added.
  void screenshots() {
    Manager m(server->url());
    m.window->resize(800, 600);
    m.window->show();
    for (const auto& [tag, name] : {std::pair{1, "bases"}, {2, "tests"}, {3, "groups"}, {4, "sessions"}, {5, "results"}}) {
      QVERIFY(m.window->selectTable(tag));
      saveScreenshot(*m.window, QString("main_") + name);
    }
    QVERIFY(m.window->selectTable(3));
    QVERIFY(m.window->selectRowWhere("name", "Пароли"));
    // The selected class's id, read from the model row.
    const std::int64_t classId = m.window->model().rowId(m.window->currentRow());
    RecordEditor withPassword(m.session, EditMode::Pupil, -1, classId);
    QVERIFY(withPassword.prepare());
    withPassword.form<PupilForm>().edtPupilFio->setText("Снимков Семён");
    withPassword.form<PupilForm>().edtPupilPass->setText("photo42");
    QVERIFY(withPassword.save());
    m.window->showPupils();
    QVERIFY(m.window->selectRowWhere("fio", "Снимков Семён"));
    // The pass column shows "есть", not the password itself.
    QCOMPARE(m.window->model().value(m.window->currentRow(), "pass"), std::string("есть"));
    saveScreenshot(*m.window, "main_pupils");
    RecordEditor pupil(m.session, EditMode::Pupil, m.window->model().rowId(m.window->currentRow()), classId);
    QVERIFY(pupil.prepare());
    saveScreenshot(pupil, "pupil_editor");
    RecordEditor group(m.session, EditMode::Group, classId, -1);
    QVERIFY(group.prepare());
    saveScreenshot(group, "class_editor");
    m.window->hide();
  }
};

// Servers of their own: one that is stopped and started again, one that
// asks for the key.
class ManagerConnection : public QObject {
  Q_OBJECT
 private slots:
  // A private server, so that stopping it cannot disturb the shared one.
  void stoppedServerAsksToRetry() {
    ManagerTestServer server;
    server.start();
    Manager m(server.url());
    QVERIFY(addClass(m.session, "Повтор") > 0);
    QVERIFY(m.window->selectTable(3));
    const int rows = m.window->model().dataRows();
    server.stop();

    m.prompts.answer = [](const QString&) { return false; };
    // With the server stopped the request fails, and the single retry question is answered no.
    QVERIFY(!m.window->sendCommand("groups", "select", "", -1));
    QCOMPARE(m.prompts.shown, QStringList{"warningQuestion: " + kRetryQuestion});
    // A failed reload leaves the previously loaded rows in place.
    QCOMPARE(m.window->model().dataRows(), rows);  // the old list stays

    m.prompts.shown.clear();
    // Answering the retry question starts the server again and says yes, so the retried request
    // succeeds with one question shown.
    m.prompts.answer = [&server](const QString& text) {
      if (text == kRetryQuestion) server.start();
      return true;
    };
    m.window->refresh();
    QCOMPARE(m.prompts.shown, QStringList{"warningQuestion: " + kRetryQuestion});
    QCOMPARE(m.window->model().dataRows(), rows);
    QVERIFY(m.window->selectRowWhere("name", "Повтор"));
  }

  void plainResultsListNamesItsLimit() {
    ManagerTestServer server;
    // The database is prepared before the server starts, from a copy of its empty one.
    const QString db = server.root() + "/bin/database.dbs";
    QVERIFY(QFile::copy(server.root() + "/bin/empty.dbs", db));
    QProcess sqlite;
    sqlite.start("sqlite3", {db});
    sqlite.waitForStarted();
    // A recursive CTE inserts 55 results, with created rising by 1 for each i.
    sqlite.write("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<55) "
                 "INSERT INTO results(user_name, group_name, test_name, ball, maxball, result, timecount, created, info) "
                 "SELECT 'Ученик ' || i, '9А', 'Дроби', i % 10, 10, '4', '00:05:00', 45292.5 + i, '10.0.0.' || i FROM n;\n");
    sqlite.closeWriteChannel();
    QVERIFY(sqlite.waitForFinished(30000));
    QCOMPARE(sqlite.exitCode(), 0);
    server.start();
    Manager m(server.url());
    // start() opens on the results section.
    m.window->start();
    QCOMPARE(m.window->model().name(), std::string("results"));
    QCOMPARE(m.window->caption(), QString("Результаты"));
    // Only the newest 50 of the 55 are listed, with a notice about the limit.
    QCOMPARE(m.window->model().dataRows(), 50);
    QVERIFY(m.window->resultsNoticeShown());
    // The first row is number 55, the one with the greatest created value.
    QCOMPARE(m.window->model().value(0, "user_name"), std::string("Ученик 55"));
    const int dateColumn = 8;
    QCOMPARE(m.window->model().columns()[dateColumn].field, std::string("test_date"));
    QCOMPARE(m.window->model().data(m.window->model().index(0, dateColumn), Qt::DisplayRole).toString(),
             QString("25.02.2024 12:00:00"));
    m.window->resize(800, 600);
    saveScreenshot(*m.window, "main_results_limited");
    // The date column shows its values whole (date and time), not only its
    // header, on the usual screens.
    const QString longestDate = m.window->model().data(m.window->model().index(0, dateColumn), Qt::DisplayRole).toString();
    // The cell text is given the focus frame margin plus one on each side.
    const int textMargin = m.window->grid()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    // The width the date needs is its text advance plus the two margins.
    const int dateNeeded = m.window->grid()->fontMetrics().horizontalAdvance(longestDate) + 2 * textMargin;
    for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
      m.window->setGeometry(QRect(QPoint(0, 0), screen));
      m.window->show();
      QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
      // Reloaded at each size, so that the column widths are set for that screen before being
      // read.
      m.window->refresh();
      const int width = m.window->grid()->horizontalHeader()->sectionSize(dateColumn);
      QVERIFY2(width >= dateNeeded, qPrintable(QString("%1 < %2 at %3x%4").arg(width).arg(dateNeeded)
                                                   .arg(screen.width()).arg(screen.height())));
      lumora::test::saveScreen(QString("main_results_%1x%2").arg(screen.width()).arg(screen.height()), screen,
                               {m.window.get()});
    }
    m.window->hide();
    // showAllResults lifts the limit and the notice goes. A refresh keeps all 55 rows.
    m.window->showAllResults();
    QCOMPARE(m.window->model().dataRows(), 55);
    QVERIFY(!m.window->resultsNoticeShown());
    m.window->refresh();
    QCOMPARE(m.window->model().dataRows(), 55);
  }

  void remoteRequestAsksForTheKey() {
    // This server asks for a key, and "correct-key-42" is the one it accepts.
    ManagerTestServer server({false, "correct-key-42"});
    server.start();
    Manager m(server.url());
    // Keys for successive prompts: the wrong one first, so the correct one is asked for a second
    // time.
    m.prompts.keys = {"wrong-key-000", "correct-key-42"};
    QVERIFY(m.window->selectTable(3));
    QCOMPARE(m.prompts.keyPrompts, 2);
    QVERIFY(m.prompts.saw("только в памяти"));
    QVERIFY(!m.prompts.saw(kRetryQuestion));
    QVERIFY(m.window->selectTable(1));
    // The accepted key is kept by the session, so the next section asks for none.
    QCOMPARE(m.prompts.keyPrompts, 2);

    // The connection window checks a key before keeping it, and keeps the
    // address alone in manager.cfg.
    QTemporaryDir programDir;
    // A connection dialog writing into its own temporary program directory.
    ConnectionDialog dialog(m.session, m.keys, programDir.path());
    dialog.edtAddress->setText(server.url().mid(7).chopped(1));  // "127.0.0.1:port"
    dialog.edtKey->setText("wrong-key-000");
    // check() fails with the wrong key and says so in the result label.
    QVERIFY(!dialog.check());
    QVERIFY(dialog.lblResult->text().contains("ключ администратора не принят"));
    dialog.edtKey->setText("correct-key-42");
    QVERIFY(dialog.check());
    QVERIFY(dialog.apply());
    QFile cfg(programDir.filePath("manager.cfg"));
    QVERIFY(cfg.open(QIODevice::ReadOnly));
    const QByteArray saved = cfg.readAll();
    // The file holds only host:port followed by CRLF, with no key.
    QCOMPARE(saved, server.url().mid(7).chopped(1).toUtf8() + "\r\n");
    // readServerAddress turns the saved host:port back into the full URL.
    QCOMPARE(readServerAddress(programDir.path()), server.url());
    QVERIFY(m.window->selectTable(3));

    // Cancelling the prompt abandons the request without the retry question.
    Manager other(server.url());
    QVERIFY(!other.window->selectTable(3));
    QCOMPARE(other.prompts.keyPrompts, 1);
    QVERIFY(!other.prompts.saw(kRetryQuestion));
  }

  // The window names its server, says what an empty list lacks instead of
  // showing a blank row, fits its column headers, and answers Delete and
  // Enter on a row.
  void windowSaysWhereItIsAndWhatToDo() {
    // A fresh server, so the classes section starts empty.
    ManagerTestServer server;
    server.start();
    Manager m(server.url());
    m.window->resize(800, 600);
    m.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
    QVERIFY(m.window->selectTable(3));
    QVERIFY(m.window->windowTitle().contains(server.url()));
    QVERIFY2(m.window->statusText().contains(server.url()), qPrintable(m.window->statusText()));
    // The empty list explains itself and invites the user to add a class.
    QVERIFY2(m.window->emptyText().contains("Добавьте класс"), qPrintable(m.window->emptyText()));
    // The model's blank placeholder row is hidden from view.
    QVERIFY(m.window->grid()->isRowHidden(0));
    QVERIFY(!m.window->toolAction("tlbDelete")->isEnabled());
    saveScreenshot(*m.window, "main_classes_empty");

    QVERIFY(addClass(m.session, "Наименование группы/класса 11Б") > 0);
    m.window->refresh();
    QCOMPARE(m.window->emptyText(), QString());
    QVERIFY(!m.window->grid()->isRowHidden(0));
    // Each header fits its column (the server's widths are narrower for some).
    const QHeaderView* header = m.window->grid()->horizontalHeader();
    // Each header's width must fit its title text in the header's font.
    for (int c = 0; c < m.window->model().columnCount(); ++c) {
      const QString title = m.window->model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
      QVERIFY2(header->sectionSize(c) >= header->fontMetrics().horizontalAdvance(title), qPrintable(title));
    }

    // Enter opens the row's editor; Delete asks first, and "Нет" keeps the row.
    QVERIFY(m.window->selectRowWhere("name", "Наименование группы/класса 11Б"));
    int editors = 0;
    // Counts editor openings and returns false, so nothing is saved.
    m.window->editorRunner = [&](RecordEditor&) {
      ++editors;
      return false;
    };
    QTest::keyClick(m.window->grid(), Qt::Key_Return);
    QCOMPARE(editors, 1);
    m.prompts.answer = [](const QString&) { return false; };
    m.prompts.shown.clear();
    // Delete on the grid asks once, and the scripted "no" keeps the row.
    QTest::keyClick(m.window->grid(), Qt::Key_Delete);
    QCOMPARE(m.prompts.shown.size(), 1);
    QVERIFY(m.prompts.shown[0].startsWith("dangerQuestion: "));
    QCOMPARE(m.window->model().dataRows(), 1);

    // A stopped server shows in the status bar.
    server.stop();
    m.prompts.shown.clear();
    // With the server stopped, loading the bases fails and the status bar says the data was not
    // received.
    QVERIFY(!m.window->selectTable(1));
    QVERIFY2(m.window->statusText().contains("не получены"), qPrintable(m.window->statusText()));
  }

  // A server that stops answering (SIGSTOP keeps its connections open but
  // silent): the window goes on repainting, the wait window says what it
  // waits for, and "Отмена", Escape or closing the wait window ends the
  // wait at once, without a retry question. The server answers again once it
  // continues.
  void stoppedServerWaitCanBeCancelled() {
    ManagerTestServer server;
    server.start();
    Manager m(server.url());
    // Timeouts are set for this session before the server is frozen.
    m.session.setTimeouts(std::chrono::seconds(5), std::chrono::seconds(120));
    m.window->resize(1000, 700);
    m.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.window.get()));
    QVERIFY(m.window->selectTable(3));
    PaintCounter paints;
    m.window->grid()->viewport()->installEventFilter(&paints);
    // SIGSTOP freezes the server process. Its sockets stay open, so requests hang instead of
    // failing.
    QCOMPARE(::kill(static_cast<pid_t>(server.processId()), SIGSTOP), 0);
    // Scope guard: the deleter sends SIGCONT on any exit, including an early return from a failed
    // check. The non-null pointer is only there because unique_ptr calls no deleter for null.
    const std::unique_ptr<void, std::function<void(void*)>> resume(
        reinterpret_cast<void*>(1), [&server](void*) { ::kill(static_cast<pid_t>(server.processId()), SIGCONT); });

    // One wait per way of ending it; each later wait starts while the
    // earlier requests still hang.
    enum class End { Button, Escape, Close };
    for (const End how : {End::Button, End::Escape, End::Close}) {
      // Names how the wait was ended, for the failure messages.
      const char* howName = how == End::Button ? "\"Отмена\"" : how == End::Escape ? "Escape" : "closing the window";
      WaitDialog* wait = m.window->waitDialog();
      QElapsedTimer sinceCancel;
      int paintsWhileWaiting = 0;
      QString waitingFor;
      int ticksShown = 0;
      QTimer poll;
      poll.setInterval(50);
      connect(&poll, &QTimer::timeout, [&] {
        // Does nothing until the wait window appears, and nothing after this round's wait was
        // ended.
        if (!wait->isVisible() || sinceCancel.isValid()) return;
        // The grid gets a repaint request; only a running event loop serves it.
        m.window->grid()->viewport()->update();
        // Waits up to ten ticks, about 500 ms, for a paint. After that it goes on anyway, so the
        // paint check fails instead of the wait hanging.
        if (++ticksShown < 10 && paints.count == 0) return;
        paintsWhileWaiting = paints.count;
        waitingFor = wait->labelText();
        saveScreenshot(*m.window, "main_waiting_for_a_stopped_server", 0);
        auto* cancel = wait->findChild<QPushButton*>("btnCancel");
        // Until the cancel button exists, the next tick tries again.
        if (!cancel) return;
        // Timing starts just before the wait is ended, so afterCancel measures only how long the
        // end takes.
        sinceCancel.start();
        if (how == End::Button) cancel->click();
        else if (how == End::Escape) QTest::keyClick(wait, Qt::Key_Escape);
        else wait->close();
      });
      // Reset so that each round counts only the paints made during its own wait.
      paints.count = 0;
      poll.start();
      m.prompts.shown.clear();
      // Should the wait not end, the server continues after a while, so
      // that the checks below fail instead of the test hanging.
      QTimer guard;
      guard.setSingleShot(true);
      connect(&guard, &QTimer::timeout, [&server] { ::kill(static_cast<pid_t>(server.processId()), SIGCONT); });
      // After 20 s the guard continues the server, so an unending wait fails the checks instead of
      // hanging.
      guard.start(20000);
      // The request must fail; the server is still stopped, so only the cancellation can end it.
      QVERIFY2(!m.window->selectTable(1), qPrintable(QString(howName) + " did not end the wait"));
      guard.stop();
      // Stays -1 when the poll never ended the wait.
      const qint64 afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
      poll.stop();
      QVERIFY2(paintsWhileWaiting > 0, "the window did not repaint while waiting");
      // The wait text must name the bases table and the server.
      QVERIFY2(waitingFor.contains("базы") && waitingFor.contains(server.url()), qPrintable(waitingFor));
      QVERIFY(afterCancel >= 0);
      QVERIFY2(afterCancel < 1000, qPrintable(QString::number(afterCancel) + " ms after " + howName));
      QVERIFY(!wait->isVisible());
      QCOMPARE(m.prompts.shown, QStringList{});  // no retry question, no error
      // The grid still shows the classes loaded before the freeze.
      QCOMPARE(m.window->model().name(), std::string("groups"));
    }

    ::kill(static_cast<pid_t>(server.processId()), SIGCONT);
    // Once continued, the server answers and the bases load.
    QVERIFY(m.window->selectTable(1));
    QCOMPARE(m.window->model().name(), std::string("bases"));
  }

  // Wrong keys are named as wrong, and once the server stops taking keys
  // from this computer the administrator is told for how long.
  void wrongKeysAreNamedAndTheWaitGiven() {
    ManagerTestServer server({false, "correct-key-42"});
    server.start();
    Manager m(server.url());
    // Twelve wrong keys, more than the server takes before it stops accepting keys from this
    // computer.
    for (int i = 0; i < 12; ++i) m.prompts.keys.push_back("wrong-key-" + QString::number(i));
    QVERIFY(!m.window->selectTable(3));
    QStringList notes;
    for (const QString& s : m.prompts.shown)
      if (s.startsWith("key: ")) notes << s;
    QVERIFY(notes.size() >= 2);
    // The first prompt has nothing refused to report yet; each later one says the key was refused.
    QVERIFY(!notes.first().contains(kKeyRefused));  // nothing was refused yet
    for (int i = 1; i < notes.size(); ++i) QVERIFY2(notes[i].contains(kKeyRefused), qPrintable(notes[i]));
    // Keys left unused show that the server refused further attempts before all twelve were tried.
    QVERIFY2(!m.prompts.keys.empty(), "the server never stopped taking keys");
    const QString last = m.prompts.shown.last();
    QVERIFY2(last.startsWith("error: " + kKeyRefused), qPrintable(last));
    // The wait is a positive whole number of seconds without a leading zero.
    static const QRegularExpression wait(R"(Повторите через [1-9]\d* с\.)");
    QVERIFY2(wait.match(last).hasMatch(), qPrintable(last));
    QVERIFY(!m.prompts.saw(kRetryQuestion));
  }

  // The connection window promises no key-free access: a check without a
  // key says what this server does.
  void connectionHintFollowsTheServer() {
    // Runs once with a server that needs no key and once with one that requires it.
    for (const bool trusted : {true, false}) {
      ManagerTestServer server({trusted, "correct-key-42"});
      server.start();
      Manager m(server.url());
      QTemporaryDir programDir;
      ConnectionDialog dialog(m.session, m.keys, programDir.path());
      // The key box's placeholder never promises that a key is not needed.
      QVERIFY(!dialog.edtKey->placeholderText().contains("не нужен на компьютере сервера"));
      dialog.edtAddress->setText(server.url());
      // check() without a key succeeds only against the server that needs none, and the label says
      // which case applies.
      QCOMPARE(dialog.check(), trusted);
      QCOMPARE(dialog.lblResult->text(), trusted ? kCheckedWithoutKey : kKeyRequired);
    }
  }
};

int main(int argc, char** argv) {
  // Widgets need a QApplication before either test object creates its windows.
  QApplication app(argc, argv);
  int status = 0;
  {
    // Each object lives in its own block, so the shared server of the first is destroyed before
    // the second runs.
    ManagerAgainstServer a;
    // qExec returns 0 when every check passed. OR-ing the results keeps the exit status non-zero
    // if either object failed.
    status |= QTest::qExec(&a, argc, argv);
  }
  {
    ManagerConnection b;
    status |= QTest::qExec(&b, argc, argv);
  }
  return status;
}

#include "manager_server_test.moc"
