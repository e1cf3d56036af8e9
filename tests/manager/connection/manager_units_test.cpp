// The grid model, row lists and configuration of kvxManager, without a server.
#include <QTest>

#include "manager/catalogue/PupilNames.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/connection/ServerSession.h"
#include "tests/manager/ScriptedPrompts.h"
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include "manager/connection/WaitDialog.h"
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include "manager/connection/FailureText.h"
#include "manager/window/WindowSize.h"
#include "manager/connection/ManagerConfig.h"
#include "manager/connection/ReplyTableModel.h"
#include "manager/results/ReportViewer.h"
#include "manager/connection/RowLists.h"
#include "records/JsonRows.h"

using namespace lumora;
using namespace lumora::manager;

namespace {

// Builds a "table" reply named as given, with the three columns num, fio and test_date; the
// payload string goes into data unparsed, so tests can pass either a JSON row list or plain text.
TDataInfo listReply(const std::string& name, const std::string& payload) {
  TDataInfo record;
  record.name = name;
  record.dType = "table";
  addColumn(record, "num", "№ п/п", 50);
  addColumn(record, "fio", "Фамилия, имя", 250);
  addColumn(record, "test_date", "Дата", 130);
  record.data = payload;
  return record;
}

// Reads the text a view would draw for the cell, through the model's own index and DisplayRole,
// the same path a QTableView uses.
QString cell(const ReplyTableModel& model, int row, int column) {
  return model.data(model.index(row, column), Qt::DisplayRole).toString();
}

}  // namespace

class ManagerUnits : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives a payload, the row count the model must report, and the first row's three
  // displayed cells.
  void fillGridCells_data() {
    QTest::addColumn<QString>("payload");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("num");
    QTest::addColumn<QString>("fio");
    QTest::addColumn<QString>("date");
    // Even an empty list "[]" leaves one row in the grid, numbered "1", with empty name and date
    // cells.
    QTest::newRow("empty list shows one numbered row") << "[]" << 1 << "1" << "" << "";
    // Traces the date path: the day number 45292.5 is shown as 01.01.2024, and its fraction .5 as
    // 12:00:00; the name " Ann " is shown trimmed as "Ann".
    QTest::newRow("date from a day number") << R"([{"fio":" Ann ","test_date":"45292.5"}])" << 1 << "1" << "Ann"
                                            << "01.01.2024 12:00:00";
    QTest::newRow("empty date") << R"([{"fio":"Ann","test_date":""}])" << 1 << "1" << "Ann" << "";
    // Text that is not a day number gives an empty date cell rather than a failed fill.
    QTest::newRow("damaged date leaves the cell empty") << R"([{"fio":"Ann","test_date":"yesterday"}])" << 1 << "1"
                                                        << "Ann" << "";
    // The payload's own "num" values 77 and 5 are ignored: the first column shows the display
    // position, so row 0 reads "1".
    QTest::newRow("num counts display positions") << R"([{"num":"77","fio":"a"},{"num":"5","fio":"b"}])" << 2 << "1"
                                                  << "a" << "";
  }
  // Every payload here must count as a new table, because each case starts from a fresh model; the
  // header check shows captions come from the record's columns.
  void fillGridCells() {
    QFETCH(QString, payload);
    ReplyTableModel model;
    // A fresh model has no earlier table, so the first fill must report NewTable.
    QCOMPARE(model.fill(listReply("users", payload.toStdString())), ReplyTableModel::FillResult::NewTable);
    QTEST(model.rowCount(), "rows");
    QTEST(cell(model, 0, 0), "num");
    QTEST(cell(model, 0, 1), "fio");
    QTEST(cell(model, 0, 2), "date");
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Фамилия, имя"));
  }

  // A second fill under the same name keeps the first columns and replaces the rows; a payload
  // that is no JSON list takes the new columns but keeps the old rows and name.
  void sameTableKeepsColumnsAndBadPayloadKeepsRows() {
    ReplyTableModel model;
    model.fill(listReply("users", R"([{"id":"1","fio":"a"},{"id":"2","fio":"b"}])"));
    TDataInfo again = listReply("users", R"([{"id":"3","fio":"c"}])");
    // Only the caption changes, so the kept header below shows that a SameTable fill does not
    // reread the columns.
    again.columns[1].capt = "changed";
    QCOMPARE(model.fill(again), ReplyTableModel::FillResult::SameTable);
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Фамилия, имя"));
    // Two rows before, one after: a SameTable fill replaces the rows rather than adding to them.
    QCOMPARE(model.rowCount(), 1);

    // A different name with a text payload and only two columns; the result must be BadPayload,
    // not NewTable.
    TDataInfo broken = listReply("groups", "Ошибка выполнения запроса!");
    broken.columns.resize(2);
    QCOMPARE(model.fill(broken), ReplyTableModel::FillResult::BadPayload);
    QCOMPARE(model.columnCount(), 2);        // the new columns are in place
    QCOMPARE(cell(model, 0, 1), QString("c"));  // the old rows stay
    QCOMPARE(model.name(), std::string("users"));
  }

  // rowId gives -1 for an id that is not an integer ("x1"), for a row with no id and for a row
  // past the end (index 3 of three rows).
  void rowIdsOfDamagedRows() {
    ReplyTableModel model;
    model.fill(listReply("users", R"([{"id":"12","fio":"a"},{"id":"x1","fio":"b"},{"fio":"c"}])"));
    QCOMPARE(model.rowId(0), std::int64_t{12});
    QCOMPARE(model.rowId(1), std::int64_t{-1});
    QCOMPARE(model.rowId(2), std::int64_t{-1});
    QCOMPARE(model.rowId(3), std::int64_t{-1});
  }

  // parseRows, chooserItems, formatRows, indexOfId and intAt are checked together on one parsed
  // list of two rows.
  void choosersKeepIds() {
    const auto rows = parseRows(R"([{"id":"7","subject":"Алгебра","theme":"Дроби","quest_count":"12"},
                                    {"id":"9","subject":"Физика","theme":"Свет","quest_count":"x"}])");
    const auto items = chooserItems(rows, "<subject>, <THEME>");
    QCOMPARE(items.size(), std::size_t{2});
    // The template's "<THEME>" is recognised but replaced only in its exact case.
    QCOMPARE(items[0].text, QString("Алгебра, <THEME>"));
    QCOMPARE(items[1].id, std::int64_t{9});
    // Each formatted row ends in "\r\n", the last one included.
    QCOMPARE(formatRows(rows, "<subject>, <theme>"), QString("Алгебра, Дроби\r\nФизика, Свет\r\n"));
    // indexOfId returns the row position of an id, and -1 for an id that no row has.
    QCOMPARE(indexOfId(rows, 9), 1);
    QCOMPARE(indexOfId(rows, 8), -1);
    // "x" is not an integer, so intAt returns the given default 0 instead of failing.
    QCOMPARE(intAt(rows, 1, "quest_count", 0), std::int64_t{0});
  }

  // Each row maps the text of a configuration file to the server address the program uses.
  void serverAddressFromConfigText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "" << "http://localhost/";
    QTest::newRow("host and port with line break") << "192.168.1.5:8080\r\n" << "http://192.168.1.5:8080/";
    QTest::newRow("host") << "  school-server " << "http://school-server/";
    // An address that already has a scheme and a path keeps them; only the trailing slash is
    // added.
    QTest::newRow("full address") << "http://proxy.local:8443/lumora" << "http://proxy.local:8443/lumora/";
    QTest::newRow("https behind a proxy") << "https://school.example/lumora\n" << "https://school.example/lumora/";
  }
  void serverAddressFromConfigText() {
    QFETCH(QString, text);
    QTEST(serverAddressFromConfig(text), "address");
  }

  // Whatever the machine offers, a stored key comes back, and the program
  // says where it is kept: a headless machine has no keychain service.
  void keyStoreKeepsTheKey() {
    KeyStore keys;
    // The ".invalid" host never resolves, and the process id makes the entry unique, so parallel
    // runs of the test do not share one stored key.
    const QString server = "http://keystore-test.invalid:" + QString::number(QCoreApplication::applicationPid()) + "/";
    // A new address starts with no key.
    QVERIFY(keys.load(server).isEmpty());
    keys.store(server, "k-1234567");
    QCOMPARE(keys.load(server), QString("k-1234567"));
    qInfo("keychain service: %s", keys.persistent() ? "yes" : "no, memory only");
    // whereKept must mention memory-only storage exactly when persistent() is false.
    QCOMPARE(keys.whereKept().contains("только в памяти"), !keys.persistent());
    keys.forget(server);
    // After forget, load is empty again, so the test leaves no entry behind in a real keychain.
    QVERIFY(keys.load(server).isEmpty());
  }

  // A request on the worker thread leaves the window's events running and
  // shows the wait window while it lasts: the job ends only once the
  // window's own timer has seen the wait window shown.
  void waitingKeepsEventsRunning() {
    // The wait dialog needs an owner widget; the semaphore links the GUI-thread timer to the job
    // on the other thread.
    QWidget owner;
    WaitDialog wait(&owner);
    QSemaphore release;
    int ticks = 0;
    bool waitShown = false;
    QTimer timer;
    timer.setInterval(20);
    // Runs on the GUI thread; it can only tick while runWaiting keeps that thread's event loop
    // running.
    connect(&timer, &QTimer::timeout, [&] {
      ++ticks;
      if (!waitShown && wait.isVisible()) {
        waitShown = true;
        // Releases the job the first time the timer sees the dialog visible; the waitShown flag
        // keeps it from releasing twice.
        release.release();
      }
    });
    timer.start();
    // runWaiting returns the job's own result, 7 here, once the job ends.
    const int result = runWaiting(&wait, [&release] {
      // Ends on its own if the window never shows, so a fault fails the
      // checks below instead of hanging.
      release.tryAcquire(1, 30000);
      return 7;
    });
    QCOMPARE(result, 7);
    // At least one tick shows that events were handled while runWaiting was waiting.
    QVERIFY(ticks >= 1);
    QVERIFY(waitShown);
    // The dialog is hidden again once runWaiting returns.
    QVERIFY(!wait.isVisible());
  }

  // A row whose id is not an integer gets no actions: nothing is asked and
  // nothing is sent for it, while a good row next to it keeps them.
  void damagedRowHasNoActions() {
    // ScriptedPrompts records every message and question as "kind: text" in shown, so an empty
    // list proves nothing was asked.
    lumora::test::ScriptedPrompts prompts;
    KeyStore keys(false);
    ServerSession session(prompts, keys);
    MainWindow window(session, keys, QDir::tempPath());
    protocol::ActionReply reply;
    reply.record = listReply("groups", R"([{"id":"1x","fio":"bad","test_date":"zz"},{"id":"4","fio":"good"}])");
    // The reply is read as a list named "groups"; row 0's id "1x" is not an integer, row 1's id
    // "4" is.
    QVERIFY(window.parseData(reply));
    QCOMPARE(window.model().name(), std::string("groups"));
    // On the damaged row, Edit stays visible but disabled, and Delete is disabled too.
    window.selectRow(0);
    QVERIFY(window.toolAction("tlbEdit")->isVisible());
    QVERIFY(!window.toolAction("tlbEdit")->isEnabled());
    QVERIFY(!window.toolAction("tlbDelete")->isEnabled());
    // Calling the actions directly, not through the disabled buttons, must still ask and send
    // nothing for that row.
    window.deleteRecord();
    window.showPupils();
    window.rowDoubleClicked();
    QVERIFY(prompts.shown.isEmpty());
    // The good row re-enables Delete and the pupils action.
    window.selectRow(1);
    QVERIFY(window.toolAction("tlbDelete")->isEnabled());
    QVERIFY(window.toolAction("tlbUsers")->isEnabled());

    // A payload that is no row list: the message, and the rows stay.
    reply.record = listReply("groups", "Ошибка выполнения запроса!");
    // parseData still returns true for a text payload; the failure reaches the administrator as an
    // error prompt.
    QVERIFY(window.parseData(reply));
    // That error must be the only prompt shown in the whole test, the damaged-row actions
    // included.
    QCOMPARE(prompts.shown, QStringList{"error: " + kBadPayload});
    // Row 1 of the earlier list still holds "good", so the bad payload left the rows in place.
    QCOMPARE(window.model().value(1, "fio"), std::string("good"));
  }

  // Closing the shown window asks the close question first; a "no" answer keeps the window open.
  void closingAsksFirst() {
    lumora::test::ScriptedPrompts prompts;
    KeyStore keys(false);
    ServerSession session(prompts, keys);
    MainWindow window(session, keys, QDir::tempPath());
    window.show();
    // The scripted answer refuses the close question.
    prompts.answer = [](const QString&) { return false; };
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(prompts.shown, QStringList{"question: " + kCloseQuestion});
    // With the scripted answer cleared, the second close must go through.
    prompts.answer = {};
    QVERIFY(window.close());
  }

  // Lists are read by GET, changes go by POST; the key travels in a header,
  // never in the address.
  void changesGoByPostAndTheKeyInAHeader() {
    QTcpServer fake;
    // Port 0 lets the system choose a free port, read back through serverPort().
    QVERIFY(fake.listen(QHostAddress::LocalHost, 0));
    QList<QByteArray> requests;
    // Each connection is answered once, by the readyRead handler, and then closed.
    connect(&fake, &QTcpServer::newConnection, [&] {
      QTcpSocket* socket = fake.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, socket, [&requests, socket] {
        // The whole request: a POST body may come in a second packet.
        QByteArray request = socket->readAll();
        while (socket->waitForReadyRead(100)) request += socket->readAll();
        requests << request;
        // A one-row message reply with data "OK"; Content-Length is computed from the body so the
        // client knows where the reply ends.
        const QByteArray body = R"({"name":"groups","dType":"message","columns":[],"data":"OK"})" "\r\n";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
      });
    });
    lumora::test::ScriptedPrompts prompts;
    KeyStore keys(false);
    ServerSession session(prompts, keys);
    QString error;
    QVERIFY(session.setServerAddress(QString("http://127.0.0.1:%1/").arg(fake.serverPort()), error));
    session.setAdminKey("secret-key-1");
    // A select must succeed; an update with an id must also report a change.
    QVERIFY(session.requestCommand("groups", "select", "5А", -1).ok());
    QVERIFY(session.requestCommand("groups", "update", R"([{"name":"5 Б&"}])", 12).changed());
    // Exactly one request per command reached the fake server.
    QCOMPARE(requests.size(), 2);
    // The query holds table, action, id, code and data in this order, and the data "5А" appears
    // percent-encoded.
    QVERIFY2(requests[0].startsWith("GET /action.cmd?table=groups&action=select&id=-1&code=0&data=%35%D0%90 "),
             requests[0].constData());
    // The update goes as a form-encoded POST to the same path, with its fields in the body.
    QVERIFY2(requests[1].startsWith("POST /action.cmd "), requests[1].constData());
    QVERIFY(requests[1].contains("application/x-www-form-urlencoded"));
    QVERIFY(requests[1].contains("table=groups&action=update&id=12&code=0&data="));
    // Each request carries the key in the X-Lumora-Key header; the compare is lowercased because
    // HTTP header names are case-insensitive.
    for (const QByteArray& r : requests) {
      QVERIFY(r.toLower().contains("x-lumora-key: secret-key-1"));
      // The request line, the text before the first CRLF, must not hold the key.
      QVERIFY(!r.left(r.indexOf("\r\n")).contains("secret"));
    }
  }

  // An https address whose peer speaks no TLS: the administrator reads why,
  // is not asked to retry a server that does answer, and the key never
  // leaves the program.
  void httpsToAPeerWithoutTlsSaysSoAndKeepsTheKey() {
    // This fake speaks only plain HTTP, so a TLS handshake from the client cannot succeed.
    QTcpServer fake;
    QVERIFY(fake.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    connect(&fake, &QTcpServer::newConnection, [&] {
      QTcpSocket* socket = fake.nextPendingConnection();
      // Whatever bytes arrive are kept, and a plain HTTP 400 is written back before closing.
      connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
        received += socket->readAll();
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
      });
    });
    lumora::test::ScriptedPrompts prompts;
    KeyStore keys(false);
    ServerSession session(prompts, keys);
    QString error;
    QVERIFY2(session.setServerAddress(QString("https://127.0.0.1:%1/").arg(fake.serverPort()), error),
             qPrintable(error));
    session.setAdminKey("secret-key-2");
    protocol::ActionReply reply;
    // sendCommand returns false and sets the failure kind to TlsFailed.
    QVERIFY(!session.sendCommand("groups", "select", "", -1, reply));
    QCOMPARE(reply.failure, protocol::Failure::TlsFailed);
    // The TLS message is shown, the retry question is not, and the key is never asked for.
    QVERIFY2(prompts.saw(kTlsFailedText), qPrintable(prompts.shown.join('\n')));
    QVERIFY(!prompts.saw(kRetryQuestion));
    QCOMPARE(prompts.keyPrompts, 0);
    // Some bytes did arrive, so the client did try the handshake, and none of them is the key.
    QVERIFY(!received.isEmpty());
    QVERIFY(!received.contains("secret-key-2"));
  }

  // Behind an https proxy the report pages are https pages of the same host
  // and port; the plain-http twin of the address is another server.
  void reportViewerFollowsTheServersScheme() {
    lumora::test::ScriptedPrompts prompts;
    KeyStore keys(false);
    ServerSession session(prompts, keys);
    QString error;
    // Each case pairs a server address with a page address and says whether that page counts as a
    // report of that server.
    const struct {
      const char* server;
      const char* page;
      bool report;
    } cases[] = {
        {"https://school.example:8443/kvx/", "https://school.example:8443/kvx/reports/17.html", true},
        {"https://school.example:8443/kvx/", "http://school.example:8443/kvx/reports/17.html", false},
        {"https://school.example/", "https://school.example/reports/17.html", true},
        {"https://school.example/", "https://school.example:80/reports/17.html", false},
        {"http://school.example/", "https://school.example/reports/17.html", false},
        {"http://school.example/", "http://school.example/reports/17.html", true},
    };
    // Each case sets its own address on the same session, then builds a fresh viewer for it.
    for (const auto& c : cases) {
      QVERIFY2(session.setServerAddress(c.server, error), qPrintable(error));
      ReportViewer viewer(session, nullptr);
      // Scheme, host and port must all match: an explicit :80 on an https address is another port
      // than the default, and http and https never match.
      QVERIFY2(viewer.isReportPage(QUrl(c.page)) == c.report, c.page);
    }
  }

  // What the client and the server say in English reaches the
  // administrator in Russian, with the server named where it helps.
  void failuresInTheAdministratorsWords_data() {
    // Each row gives a failure kind, the English error text, the retry seconds and a piece the
    // Russian text must contain.
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("retry");
    QTest::addColumn<QString>("says");
    using protocol::Failure;
    QTest::newRow("refused") << int(Failure::NoConnection)
                             << "action.cmd: cannot connect to 127.0.0.1:18601: Connection refused" << 0
                             << "Не удалось подключиться к серверу 127.0.0.1:18601: соединение отклонено";
    QTest::newRow("unknown host") << int(Failure::NoConnection)
                                  << "action.cmd: cannot find srv: Host not found (authoritative)" << 0
                                  << "Компьютер «srv» не найден в сети";
    QTest::newRow("silent") << int(Failure::TimedOut) << "action.cmd: reading the reply: The socket was closed due to a timeout"
                            << 0 << "не ответил вовремя";
    QTest::newRow("key") << int(Failure::AccessDenied) << "access denied: ERROR - access denied" << 0
                         << "Ключ не принят";
    // The retry seconds, 30 here, must appear in the text.
    QTest::newRow("throttled") << int(Failure::Throttled)
                               << "too many attempts: ERROR - too many wrong keys, try again later" << 30
                               << "Повторите через 30 с.";
    QTest::newRow("refusal") << int(Failure::ServerError) << "ERROR - not all parameters set" << 0
                             << "Сервер отклонил запрос: в запросе указаны не все данные.";
    // A bare "ERROR" with no reason still gives a whole sentence.
    QTest::newRow("bare refusal") << int(Failure::ServerError) << "ERROR" << 0 << "Сервер отклонил запрос.";
    QTest::newRow("status") << int(Failure::HttpStatus) << "HTTP 500 oops" << 0 << "HTTP 500";
    QTest::newRow("address") << int(Failure::BadAddress) << "the server address has no valid port: \"x\"" << 0
                             << "неверный номер порта";
  }
  void failuresInTheAdministratorsWords() {
    QFETCH(int, failure);
    QFETCH(QString, error);
    QFETCH(int, retry);
    QFETCH(QString, says);
    // failureText turns the kind, the raw error and the retry seconds into the administrator's
    // text.
    QString text = failureText(static_cast<protocol::Failure>(failure), error.toStdString(), retry);
    QVERIFY2(text.contains(says), qPrintable(text));
    // Four or more Latin letters in a row count as leftover English.
    static const QRegularExpression english("[A-Za-z]{4,}");
    // "HTTP" is removed first because it may stay in the text; short Latin names like "srv" have
    // three letters and pass.
    QVERIFY2(!text.remove("HTTP").contains(english), qPrintable(text));
  }

  // Qt's own buttons speak Russian once its translations are loaded.
  void qtButtonsInRussian() {
    // installTemplates returns false when Qt's translation files cannot be loaded, and the test
    // then fails with that package named.
    QVERIFY2(installQtTranslations(), "Qt's translations (qt6-translations-l10n) are not installed");
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // The '&' mnemonic markers are removed before comparing button texts.
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QString("Да"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text().remove('&'), QString("Отмена"));
  }

  // The main window opens at the size it was left at, within the screen;
  // at 800×600 its start-up header fits beside its buttons.
  void startSizeFitsTheScreen_data() {
    // Each row gives a remembered size, the screen's available area and the size the window must
    // open at.
    QTest::addColumn<QSize>("remembered");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    // An invalid remembered size means a first start, which uses kDefaultWindowSize when it fits.
    QTest::newRow("first start, large screen") << QSize() << QSize(1920, 1040) << kDefaultWindowSize;
    // On a small screen the first-start size is the whole available area.
    QTest::newRow("first start, 800x600") << QSize() << QSize(800, 570) << QSize(800, 570);
    QTest::newRow("remembered") << QSize(1300, 720) << QSize(1366, 728) << QSize(1300, 720);
    // A remembered size larger than the available area is cut to it, in both width and height.
    QTest::newRow("remembered on a larger screen than now") << QSize(1900, 1000) << QSize(1366, 728)
                                                             << QSize(1366, 728);
    // With no screen known, the remembered size is used unchanged.
    QTest::newRow("no screen known") << QSize(900, 650) << QSize() << QSize(900, 650);
  }
  void startSizeFitsTheScreen() {
    QFETCH(QSize, remembered);
    QFETCH(QSize, available);
    QTEST(startSize(remembered, available), "size");
  }
  // The window must fit 800×600 at all, and then at that size the caption label and the connection
  // button must not overlap.
  void headerFitsAt800x600() {
    lumora::test::ScriptedPrompts prompts;
    KeyStore keys(false);
    ServerSession session(prompts, keys);
    MainWindow window(session, keys, QDir::tempPath());
    // Both the width and the height of minimumSizeHint must fit.
    QVERIFY(window.minimumSizeHint().width() <= 800 && window.minimumSizeHint().height() <= 600);
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto* caption = window.findChild<QLabel*>("lblCaption");
    const auto* connection = window.findChild<QPushButton*>("btnConnection");
    QVERIFY(caption && connection);
    // Both rectangles are mapped into window coordinates, so the check holds however deeply the
    // widgets are nested.
    const QRect captionRect(caption->mapTo(&window, QPoint(0, 0)), caption->size());
    const QRect buttonRect(connection->mapTo(&window, QPoint(0, 0)), connection->size());
    QVERIFY(!captionRect.intersects(buttonRect));
    // The caption's text fits its label (wrapped, not cut).
    QVERIFY(caption->heightForWidth(caption->width()) <= caption->height() || caption->sizeHint().width() <= caption->width());
  }

  // Draws 200 passwords and checks each one's length and characters.
  void generatedPasswords() {
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
      const QString p = generatePupilPassword();
      QVERIFY(p.size() >= 6);
      // None of the characters 0, 1, l and o may appear.
      QVERIFY(!p.contains('0') && !p.contains('1') && !p.contains('l') && !p.contains('o'));
      seen.insert(p);
    }
    // More than 190 distinct values out of 200 allows a few repeats but catches a generator that
    // keeps returning the same password.
    QVERIFY(seen.size() > 190);
  }
};

QTEST_MAIN(ManagerUnits)
#include "manager_units_test.moc"
