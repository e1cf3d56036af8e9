// The server window driving a real ServerApp over a throw-away
// installation root, in the offscreen platform (no notification area, so
// the tests say themselves whether one is there).
#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/http/HttpListener.h"
#include "server/app/ServerApp.h"
#include "server/window/MainWindow.h"
#include "server/window/TrayIcons.h"
#include "tests/server/TestServer.h"

namespace {

struct Balloon {
  QString text;
  QSystemTrayIcon::MessageIcon kind;
};

// A server over a fresh root and its window, with every box and balloon
// captured instead of shown.
struct Rig {
  lumora::test::TempRoot root;
  ServerApp server;
  std::unique_ptr<TfrmKvxServerMain> window;
  QList<Balloon> balloons;
  QStringList errorBoxes;
  int questions = 0;
  bool answerYes = false;
  int updateChecks = 0;

  explicit Rig(int port = 0, bool tray = true) {
    root.writeFile("html/index.html", "hello from html");
    root.writeFile("bin/server.ini", "workers=2\n");
    ServerAppOptions options;
    options.rootDir = root.path().string();
    options.portOverride = port;
    std::string error;
    if (!server.configure(options, error)) throw std::runtime_error(error);
    server.prepareFolders();
    window = std::make_unique<TfrmKvxServerMain>(server);
    window->setTrayAvailable(tray);
    window->showBalloon = [this](const QString& text, QSystemTrayIcon::MessageIcon kind) {
      balloons.append({text, kind});
    };
    window->showError = [this](const QString& text) { errorBoxes.append(text); };
    window->confirmExit = [this] {
      ++questions;
      return answerYes;
    };
    window->updateCheck = [this] { ++updateChecks; };
  }
  ~Rig() { window.reset(); }

  template <typename T>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }
  QAction* action(const char* name) const { return find<QAction>(name); }
  QString log() const { return find<QPlainTextEdit>("memLog")->toPlainText(); }
  std::filesystem::path temporary() const { return root.path() / "temporary"; }
};

const QString kNoAnswer = QStringLiteral("<no answer>");
const QString kIndex = QStringLiteral("hello from html");

// The body of GET target, or kNoAnswer when the server does not answer.
QString Fetch(int port, const std::string& target = "/") {
  try {
    return QString::fromStdString(lumora::test::HttpClient(port).request("GET", target).body);
  } catch (const std::exception&) {
    return kNoAnswer;
  }
}

QImage Normalised(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// The picture the tray icon really carries, against the drawn icon.
bool TrayShows(const Rig& rig, int index) {
  const auto* tray = rig.find<QSystemTrayIcon>("trIcon");
  return Normalised(tray->icon().pixmap(16, 16).toImage()) == Normalised(TrayIconImage(index, 16));
}

// Buttons and menu items of the state table.
#define VERIFY_CONTROLS(rig, running)             \
  do {                                            \
    VerifyControls(rig, running);                 \
    if (QTest::currentTestFailed()) return;       \
  } while (false)

void VerifyControls(const Rig& rig, bool running) {
  QCOMPARE(rig.button("btnStart")->isEnabled(), !running);
  QCOMPARE(rig.action("pmiStart")->isEnabled(), !running);
  QCOMPARE(rig.button("btnStop")->isEnabled(), running);
  QCOMPARE(rig.action("pmiStop")->isEnabled(), running);
  QVERIFY(rig.button("btnExit")->isEnabled());
  QVERIFY(rig.action("pmiExit")->isEnabled());
}

}  // namespace

class TestServerWindow : public QObject {
  Q_OBJECT

 private slots:
  void iconsDifferAndAreDrawn();
  void startAtCreation();
  void stopThenStartAgain_data();
  void stopThenStartAgain();
  void failedStartKeepsStartEnabled();
  void unreadablePortShowsErrorBox_data();
  void unreadablePortShowsErrorBox();
  void closeBoxKeepsServing_data();
  void closeBoxKeepsServing();
  void closingHiddenWindowEndsProgram();
  void exitAsksFirst_data();
  void exitAsksFirst();
  void requestThreadsLogIntoWindow();
  void trayClickShowsWindow();
  void checkItemRunsHook();
  void posterOutlivesWindow();
};

void TestServerWindow::iconsDifferAndAreDrawn() {
  for (int size : {16, 32, 64}) {
    const QImage running = TrayIconImage(kIconRunning, size);
    const QImage stopped = TrayIconImage(kIconStopped, size);
    QCOMPARE(running.size(), QSize(size, size));
    QVERIFY2(running != stopped, qPrintable(QString("size %1").arg(size)));
    // Most of the square is painted: a blank or clipped icon fails here.
    int opaque = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) opaque += qAlpha(running.pixel(x, y)) > 128;
    QVERIFY2(opaque > size * size / 3, qPrintable(QString("size %1: %2 opaque").arg(size).arg(opaque)));
  }
  QVERIFY(!TrayIcon(kIconRunning).availableSizes().isEmpty());
}

void TestServerWindow::startAtCreation() {
  Rig rig;
  QVERIFY(TrayShows(rig, kIconStopped));  // before the first start
  rig.window->FormCreate();

  QVERIFY(rig.server.started());
  QVERIFY(!rig.window->isVisible());  // only the tray icon shows
  VERIFY_CONTROLS(rig, true);
  QCOMPARE(rig.window->iconIndex(), 0);
  QVERIFY(TrayShows(rig, kIconRunning));
  const QString log = rig.log();
  QVERIFY2(log.contains(" Сервер запущен"), qPrintable(log));
  QVERIFY2(log.contains(">> Адрес веб сервера:\nhttp://"), qPrintable(log));
  QVERIFY2(log.contains(">> активные сетевые адреса:"), qPrintable(log));
  QCOMPARE(rig.balloons.size(), 1);
  QCOMPARE(rig.balloons[0].text, QStringLiteral("Сервер успешно запущен"));
  QCOMPARE(rig.balloons[0].kind, QSystemTrayIcon::Information);
  QCOMPARE(rig.updateChecks, 1);
  QCOMPARE(Fetch(rig.server.boundPort()), kIndex);
}

void TestServerWindow::stopThenStartAgain_data() {
  QTest::addColumn<bool>("byMenu");
  QTest::newRow("buttons") << false;
  QTest::newRow("tray menu") << true;
}

void TestServerWindow::stopThenStartAgain() {
  QFETCH(bool, byMenu);
  Rig rig;
  rig.window->FormCreate();
  QVERIFY(rig.server.started());
  const int port = rig.server.boundPort();

  if (byMenu)
    rig.action("pmiStop")->trigger();
  else
    rig.button("btnStop")->click();
  QVERIFY(!rig.server.started());
  VERIFY_CONTROLS(rig, false);
  QCOMPARE(rig.window->iconIndex(), 1);
  QVERIFY(TrayShows(rig, kIconStopped));
  QVERIFY2(rig.log().contains(" Сервер остановлен"), qPrintable(rig.log()));
  QCOMPARE(rig.balloons.size(), 2);
  QCOMPARE(rig.balloons[1].text, QStringLiteral("Сервер остановлен"));
  QCOMPARE(rig.balloons[1].kind, QSystemTrayIcon::Information);
  QCOMPARE(Fetch(port), kNoAnswer);

  // A second stop finds nothing running: no line, no balloon.
  const QString logAfterStop = rig.log();
  rig.window->btnStopClick();
  QCOMPARE(rig.log(), logAfterStop);
  QCOMPARE(rig.balloons.size(), 2);

  if (byMenu)
    rig.action("pmiStart")->trigger();
  else
    rig.button("btnStart")->click();
  QVERIFY(rig.server.started());
  VERIFY_CONTROLS(rig, true);
  QVERIFY(TrayShows(rig, kIconRunning));
  // A successful start begins a fresh log.
  QVERIFY2(!rig.log().contains("Сервер остановлен"), qPrintable(rig.log()));
  QVERIFY(rig.log().contains(" Сервер запущен"));
  QCOMPARE(rig.balloons.last().text, QStringLiteral("Сервер успешно запущен"));
  QCOMPARE(Fetch(rig.server.boundPort()), kIndex);
}

void TestServerWindow::failedStartKeepsStartEnabled() {
  // Another listener holds the port, bound the same way the server binds.
  auto blocker = std::make_unique<HttpListener>([](const HttpRequest&, HttpReply& r) { r.setText("blocker"); });
  HttpListenerOptions options;
  options.port = 0;
  options.workerThreads = 1;
  std::string error;
  QVERIFY2(blocker->start(options, error), error.c_str());
  const int port = blocker->port();

  Rig rig(port);
  rig.window->FormCreate();
  const QString expected = QStringLiteral("Ошибка запуска вебсервиса на порту %1").arg(port);
  QVERIFY(!rig.server.started());
  QVERIFY2(rig.log().contains(expected), qPrintable(rig.log()));
  QVERIFY(!rig.log().contains("Сервер запущен"));
  QCOMPARE(rig.window->iconIndex(), 1);
  QVERIFY(TrayShows(rig, kIconStopped));
  QVERIFY(rig.button("btnStart")->isEnabled());
  QVERIFY(rig.action("pmiStart")->isEnabled());
  QCOMPARE(rig.balloons.size(), 1);
  QCOMPARE(rig.balloons[0].text, expected);
  QCOMPARE(rig.balloons[0].kind, QSystemTrayIcon::Critical);

  // "Стоп" has nothing to stop after a failed start.
  const QString logAfterFailure = rig.log();
  rig.window->btnStopClick();
  QCOMPARE(rig.log(), logAfterFailure);

  // Once the port is free, "Пуск" again starts the server; the failure
  // line goes with the old log.
  blocker->stop();
  blocker.reset();
  rig.button("btnStart")->click();
  QVERIFY(rig.server.started());
  VERIFY_CONTROLS(rig, true);
  QVERIFY(!rig.log().contains(expected));
  QCOMPARE(Fetch(port), kIndex);
}

void TestServerWindow::unreadablePortShowsErrorBox_data() {
  QTest::addColumn<QString>("portError");
  QTest::addColumn<bool>("expectStarted");
  QTest::newRow("readable") << QString() << true;
  QTest::newRow("not a number") << QStringLiteral("Неверный номер порта в port.txt: \"8o8o\"") << false;
}

void TestServerWindow::unreadablePortShowsErrorBox() {
  QFETCH(QString, portError);
  QFETCH(bool, expectStarted);
  Rig rig;
  rig.window->setPortError(portError);
  rig.window->FormCreate();
  QCOMPARE(rig.server.started(), expectStarted);
  // The update check is skipped with the rest of creation.
  QCOMPARE(rig.updateChecks, expectStarted ? 1 : 0);
  if (expectStarted) {
    QVERIFY(rig.errorBoxes.isEmpty());
    return;
  }
  QCOMPARE(rig.errorBoxes, QStringList{portError});
  QVERIFY(rig.balloons.isEmpty());
  QVERIFY(rig.button("btnStart")->isEnabled());
  // Every further "Пуск" shows the same box and starts nothing.
  rig.action("pmiStart")->trigger();
  QCOMPARE(rig.errorBoxes.size(), 2);
  QVERIFY(!rig.server.started());
}

void TestServerWindow::closeBoxKeepsServing_data() {
  QTest::addColumn<bool>("tray");
  QTest::newRow("with notification area") << true;
  QTest::newRow("without notification area") << false;
}

void TestServerWindow::closeBoxKeepsServing() {
  QFETCH(bool, tray);
  Rig rig(0, tray);
  rig.window->FormCreate();
  QVERIFY(rig.server.started());
  // Without a notification area the window is the only way in.
  QCOMPARE(rig.window->isVisible(), !tray);
  rig.window->trIconClick();
  QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));

  QSignalSpy ended(rig.window.get(), &TfrmKvxServerMain::programEnded);
  QVERIFY(!rig.window->close());  // the close box is refused
  if (tray) {
    QVERIFY(!rig.window->isVisible());
  } else {
    QVERIFY(rig.window->isVisible());
    QVERIFY(rig.window->isMinimized());
  }
  QVERIFY(rig.window->doMinimize());
  QCOMPARE(ended.count(), 0);
  QCOMPARE(rig.questions, 0);
  QVERIFY(rig.server.started());
  QVERIFY(std::filesystem::exists(rig.temporary()));
  QCOMPARE(Fetch(rig.server.boundPort()), kIndex);
}

void TestServerWindow::closingHiddenWindowEndsProgram() {
  // Only a shown window is put away by its close box; a close that reaches
  // the hidden window (the session ending) ends the program.
  Rig rig;
  rig.window->FormCreate();
  QVERIFY(!rig.window->isVisible());
  const int port = rig.server.boundPort();
  QSignalSpy ended(rig.window.get(), &TfrmKvxServerMain::programEnded);
  QVERIFY(rig.window->close());
  QCOMPARE(ended.count(), 1);
  QCOMPARE(rig.questions, 0);
  QVERIFY(!rig.server.started());
  QVERIFY(!std::filesystem::exists(rig.temporary()));
  QCOMPARE(Fetch(port), kNoAnswer);
}

void TestServerWindow::exitAsksFirst_data() {
  QTest::addColumn<bool>("byMenu");
  QTest::addColumn<bool>("answerYes");
  QTest::newRow("button, No") << false << false;
  QTest::newRow("button, Yes") << false << true;
  QTest::newRow("tray menu, No") << true << false;
  QTest::newRow("tray menu, Yes") << true << true;
}

void TestServerWindow::exitAsksFirst() {
  QFETCH(bool, byMenu);
  QFETCH(bool, answerYes);
  Rig rig;
  rig.answerYes = answerYes;
  rig.window->FormCreate();
  const int port = rig.server.boundPort();
  rig.root.writeFile("temporary/upload/part.bin", "x");
  QSignalSpy ended(rig.window.get(), &TfrmKvxServerMain::programEnded);

  if (byMenu)
    rig.action("pmiExit")->trigger();
  else
    rig.button("btnExit")->click();

  QCOMPARE(rig.questions, 1);
  QCOMPARE(ended.count(), answerYes ? 1 : 0);
  QCOMPARE(rig.server.started(), !answerYes);
  QCOMPARE(std::filesystem::exists(rig.temporary()), !answerYes);
  QCOMPARE(rig.window->doMinimize(), !answerYes);
  if (answerYes)
    QCOMPARE(Fetch(port), kNoAnswer);
  else
    QCOMPARE(Fetch(port), kIndex);
}

void TestServerWindow::requestThreadsLogIntoWindow() {
  Rig rig;
  std::thread::id handlerThread;
  rig.server.addEndpoint("\\note.jsn", [&handlerThread](ServerContext& ctx, const HttpRequest&, HttpReply& reply) {
    handlerThread = std::this_thread::get_id();
    ctx.log("Запрос записан в журнал");
    reply.setText("OK");
  });
  rig.window->FormCreate();
  QCOMPARE(Fetch(rig.server.boundPort(), "/note"), QStringLiteral("OK"));
  QVERIFY(handlerThread != std::this_thread::get_id());
  // The line arrives through the window's event queue.
  QTRY_VERIFY2(rig.log().contains("Запрос записан в журнал"), qPrintable(rig.log()));
  QVERIFY(rig.log().contains(" Сервер запущен"));
}

void TestServerWindow::trayClickShowsWindow() {
  Rig rig;
  rig.window->FormCreate();
  QVERIFY(!rig.window->isVisible());
  auto* tray = rig.find<QSystemTrayIcon>("trIcon");
  emit tray->activated(QSystemTrayIcon::Context);  // opens the menu only
  QVERIFY(!rig.window->isVisible());
  emit tray->activated(QSystemTrayIcon::Trigger);
  QVERIFY(rig.window->isVisible());
  QVERIFY(!rig.window->isMinimized());
}

void TestServerWindow::checkItemRunsHook() {
  Rig rig;
  rig.window->FormCreate();
  rig.action("pmiCheck")->trigger();  // nothing connected yet: harmless
  int checks = 0;
  rig.window->checkBases = [&checks] { ++checks; };
  rig.action("pmiCheck")->trigger();
  QCOMPARE(checks, 1);
  QVERIFY(rig.server.started());
}

void TestServerWindow::posterOutlivesWindow() {
  // The update check's thread keeps a poster for up to half a minute; the
  // window may be gone by then.
  Rig rig;
  const TfrmKvxServerMain::Poster post = rig.window->poster();
  int ran = 0;
  std::thread::id ranOn;
  std::thread([&] { post([&] { ++ran; ranOn = std::this_thread::get_id(); }); }).join();
  QTRY_COMPARE(ran, 1);
  QVERIFY(ranOn == std::this_thread::get_id());

  // Queued but not yet run when the window goes, and posted afterwards:
  // both are dropped.
  std::thread([&] { post([&] { ++ran; }); }).join();
  rig.window.reset();
  std::thread([&] { post([&] { ++ran; }); }).join();
  QCoreApplication::processEvents();
  QCOMPARE(ran, 1);
}

QTEST_MAIN(TestServerWindow)
#include "main_window_test.moc"
