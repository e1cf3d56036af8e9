/*
 * Builds the server's small main window and tray icon with Qt and ties their buttons and menu
 * items to starting, stopping, checking bases, setting the admin key and exiting the ServerApp.
 * Lines the server logs from other threads travel through a Poster, which finds the window in a
 * shared Relay under its mutex and queues the task onto the window's thread; once the destructor
 * has cleared the relay, late lines are dropped. While doMinimize_ is set, the close box only
 * hides or minimizes the window; the exit button, after confirmation, finishes the server and
 * emits programEnded, which RunWindow turns into leaving the event loop. RunWindow also wires the
 * dialog callbacks, calls FormCreate to start the server, and can save a screenshot and exit.
 */
#include "server/window/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <mutex>
#include <utility>

#include "core/BaseFiles.h"
#include "core/QuestionBase.h"
#include "server/access/AdminAccess.h"
#include "server/install/BaseCheck.h"
#include "server/app/ServerApp.h"
#include "server/app/UpdateCheck.h"
#include "server/window/TrayIcons.h"

namespace {

const QString kAppTitle = QStringLiteral("Сервер программы тестирования");
const QString kBalloonTitle = QStringLiteral("Сервер KVX");
constexpr int kBalloonMs = 3000;

// Log lines may carry CR LF from the server's messages; the memo wants \n.
QString PlainLines(QString text) {
  // CR LF is replaced first, so a pair becomes one newline rather than two; example: "a\r\nb\rc"
  // becomes "a\nb\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

// The window as seen from other threads: cleared, under the lock, when the
// window goes, so a late caller finds nothing instead of a dangling window.
struct TfrmKvxServerMain::Relay {
  std::mutex mutex;
  // Written under mutex by the destructor; every Poster reads it under the same lock.
  TfrmKvxServerMain* window = nullptr;
};

// The window has a fixed size and no maximize box; it is centred on the primary screen's free area
// when one exists.
TfrmKvxServerMain::TfrmKvxServerMain(ServerApp& server, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      server_(server) {
  setObjectName(QStringLiteral("TfrmKvxServerMain"));
  setWindowTitle(QStringLiteral("Сервер программы тестирования KVX"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  setFont(font);
  setFixedSize(405, 276);
  setWindowIcon(TrayIcon(kIconRunning));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }

  buildControls();
  buildTray();
  // Decides later whether the close box hides or minimizes the window, and whether FormCreate
  // shows it at all.
  trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();

  // The dialogs are reached through these function members; the click handlers call them rather
  // than Qt directly.
  confirmExit = [this] {
    return QMessageBox::warning(this, kAppTitle,
                                QStringLiteral("Вы действительно желаете остановить сервер тестирования?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  showError = [this](const QString& text) { QMessageBox::critical(this, kAppTitle, text); };
  showBalloon = [this](const QString& text, QSystemTrayIcon::MessageIcon kind) {
    trIcon->showMessage(kBalloonTitle, text, kind, kBalloonMs);
  };

  // Request handlers, the expiry ticker and the update check log from their
  // own threads; the memo belongs to this one, so their lines come over as
  // queued calls.
  relay_ = std::make_shared<Relay>();
  relay_->window = this;
  // The callback may run on any thread; this is touched only inside the posted task, which runs on
  // the window's thread after the relay check.
  server_.context().log = [post = poster(), this](const std::string& line) {
    const QString text = QString::fromStdString(line);
    post([this, text] { logLine(text); });
  };
}

// Order matters: finishing the server stops new log lines, clearing the callback stops any that
// remain, and clearing the relay under its lock waits for a poster that is still queueing.
TfrmKvxServerMain::~TfrmKvxServerMain() {
  server_.finish();
  server_.context().log = nullptr;
  std::lock_guard lock(relay_->mutex);
  relay_->window = nullptr;
}

// Each Poster holds the Relay and not the window, so it can outlive the window and then does
// nothing.
TfrmKvxServerMain::Poster TfrmKvxServerMain::poster() const {
  return [relay = relay_](std::function<void()> task) {
    {
      std::lock_guard lock(relay->mutex);
      TfrmKvxServerMain* window = relay->window;
      if (!window) return;
      // From another thread the task is queued rather than run, because widgets may only be
      // touched on the window's own thread.
      if (QThread::currentThread() != window->thread()) {
        // Queued on the window: dropped by Qt if the window goes first.
        QMetaObject::invokeMethod(window, std::move(task), Qt::QueuedConnection);
        return;
      }
    }
    // On the window's own thread the window cannot go meanwhile; run the
    // task without the lock, as it may post again.
    task();
  };
}

// Uses fixed pixel geometry inside the 405 by 276 window; example: the memo runs from y 68 to 268,
// leaving an 8 pixel margin, and the separator at y 41 matches the light band drawn in
// BackgroundPicture.
void TfrmKvxServerMain::buildControls() {
  btnStart = new QPushButton(QStringLiteral("Пуск"), this);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  btnStart->setGeometry(8, 8, 75, 25);
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });

  btnStop = new QPushButton(QStringLiteral("Стоп"), this);
  btnStop->setObjectName(QStringLiteral("btnStop"));
  btnStop->setGeometry(89, 8, 75, 25);
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });

  btnExit = new QPushButton(QStringLiteral("Выход"), this);
  btnExit->setObjectName(QStringLiteral("btnExit"));
  btnExit->setGeometry(322, 8, 75, 25);
  connect(btnExit, &QPushButton::clicked, this, [this] { btnExitClick(); });

  auto* panel1 = new QFrame(this);
  panel1->setObjectName(QStringLiteral("Panel1"));
  panel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  panel1->setGeometry(0, 41, 405, 2);

  Label1 = new QLabel(QStringLiteral("Журнал событий"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont bold = font();
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  Label1->setGeometry(8, 49, 389, 16);

  memLog = new QPlainTextEdit(this);
  memLog->setObjectName(QStringLiteral("memLog"));
  memLog->setReadOnly(true);
  memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memLog->setGeometry(8, 68, 389, 200);

  // Nothing runs before the first start, so "Стоп" has nothing to stop.
  setRunningControls(false);
}

// setRunningControls skips the menu items while they are null, so it is called again here once
// they exist.
void TfrmKvxServerMain::buildTray() {
  pmMain = new QMenu(this);
  pmMain->setObjectName(QStringLiteral("pmMain"));
  pmiStart = pmMain->addAction(QStringLiteral("Пуск"), this, [this] { btnStartClick(); });
  pmiStart->setObjectName(QStringLiteral("pmiStart"));
  pmiStop = pmMain->addAction(QStringLiteral("Стоп"), this, [this] { btnStopClick(); });
  pmiStop->setObjectName(QStringLiteral("pmiStop"));
  pmiCheck = pmMain->addAction(QStringLiteral("Проверка"), this, [this] { pmiCheckClick(); });
  pmiCheck->setObjectName(QStringLiteral("pmiCheck"));
  pmiAdminKey = pmMain->addAction(QStringLiteral("Ключ администратора…"), this,
                                  [this] { pmiAdminKeyClick(); });
  pmiAdminKey->setObjectName(QStringLiteral("pmiAdminKey"));
  pmMain->addSeparator();
  pmiExit = pmMain->addAction(QStringLiteral("Выход"), this, [this] { btnExitClick(); });
  pmiExit->setObjectName(QStringLiteral("pmiExit"));
  setRunningControls(false);

  trIcon = new QSystemTrayIcon(this);
  trIcon->setObjectName(QStringLiteral("trIcon"));
  trIcon->setToolTip(kAppTitle);
  trIcon->setContextMenu(pmMain);
  setIconIndex(kIconStopped);
  connect(trIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a click or double click opens the window; the context menu comes from setContextMenu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) trIconClick();
  });
  trIcon->show();
}

// Sets doMinimize_ before anything else so that any close from here on only hides the window; the
// update check is skipped when the port could not be had.
void TfrmKvxServerMain::FormCreate() {
  doMinimize_ = true;
  memLog->clear();
  // With no notification area the window is the only way in.
  if (!trayAvailable_) show();
  btnStartClick();
  if (portError_.isEmpty() && updateCheck) updateCheck();
}

bool TfrmKvxServerMain::btnStartClick() {
  // A second start while running returns true and leaves the log as it is.
  if (server_.started()) return true;
  if (!portError_.isEmpty()) {
    showError(portError_);
    return false;
  }
  // While holdLog_ is set, logLine on this thread collects lines instead of writing them, so they
  // can be shown after the outcome is known.
  holdLog_ = true;
  heldLines_.clear();
  const bool ok = server_.startAndLog();
  holdLog_ = false;
  // std::exchange both takes the lines and empties heldLines_ for the next start.
  const QStringList lines = std::exchange(heldLines_, {});

  if (!ok) {
    // On failure the old log stays and the new lines are added to it; the same lines, joined,
    // become the error balloon.
    for (const QString& line : lines) logLine(line);
    setIconIndex(kIconStopped);
    showBalloon(lines.join(QLatin1Char('\n')), QSystemTrayIcon::Critical);
    return false;
  }
  // On success the memo is cleared, so it begins with this run's start lines.
  memLog->clear();
  for (const QString& line : lines) logLine(line);
  setIconIndex(kIconRunning);
  setRunningControls(true);
  showBalloon(QStringLiteral("Сервер успешно запущен"), QSystemTrayIcon::Information);
  return true;
}

void TfrmKvxServerMain::btnStopClick() {
  if (!server_.started()) return;
  server_.stopAndLog();
  setIconIndex(kIconStopped);
  setRunningControls(false);
  showBalloon(QStringLiteral("Сервер остановлен"), QSystemTrayIcon::Information);
}

void TfrmKvxServerMain::btnExitClick() {
  // A missing confirmExit counts as a refusal, so the program never ends without it.
  if (!confirmExit || !confirmExit()) return;
  // Clearing doMinimize_ makes the following close end the program instead of hiding the window.
  doMinimize_ = false;
  close();
}

void TfrmKvxServerMain::trIconClick() {
  showNormal();
  raise();
  activateWindow();
}

void TfrmKvxServerMain::pmiCheckClick() {
  if (checkBases) checkBases();
}

void TfrmKvxServerMain::pmiAdminKeyClick() {
  const QString title = QStringLiteral("Ключ администратора");
  bool ok = false;
  const QString key = QInputDialog::getText(
      this, title, QStringLiteral("Новый ключ (не короче 8 символов):"), QLineEdit::Password, {}, &ok);
  // Cancelling either prompt leaves the key unchanged; a mismatch between the two entries only
  // warns.
  if (!ok) return;
  const QString again =
      QInputDialog::getText(this, title, QStringLiteral("Повторите ключ:"), QLineEdit::Password, {}, &ok);
  if (!ok) return;
  if (key != again) {
    QMessageBox::warning(this, title, QStringLiteral("Ключи не совпадают; ключ не изменён."));
    return;
  }
  std::string error;
  // The key is stored under the program folder through SetAdminKey, and its error text, if any, is
  // shown as given.
  if (!SetAdminKey(server_.context().programDir, key.toStdString(), error)) {
    QMessageBox::critical(this, title, QString::fromStdString(error));
    return;
  }
  QMessageBox::information(this, title, QStringLiteral("Ключ администратора сохранён."));
}

void TfrmKvxServerMain::closeEvent(QCloseEvent* event) {
  // A hidden window that receives a close, such as at session end, falls through and ends the
  // program.
  if (doMinimize_ && isVisible()) {
    // The close box never ends the server: it only puts the window away.
    event->ignore();
    if (trayAvailable_)
      hide();
    else
      showMinimized();
    return;
  }
  // "Выход", or the session closing the hidden window: the program ends.
  // Finish before the temporary folder goes, so no upload is still
  // writing into it.
  server_.finish();
  // Servers sharing one installation share temporary/: none empties it.
  if (!server_.sharedStore()) DeleteFolder(server_.context().temporaryDir, false);
  trIcon->hide();
  event->accept();
  // RunWindow connects this signal with a queued connection, so quitting happens after this event
  // handler returns.
  Q_EMIT programEnded();
}

void TfrmKvxServerMain::paintEvent(QPaintEvent*) {
  // The picture is rebuilt only when the size changes; with a fixed-size window it is drawn once.
  if (background_.size() != size()) background_ = BackgroundPicture(size());
  QPainter p(this);
  p.drawPixmap(0, 0, background_);
}

QString TfrmKvxServerMain::logText() const { return memLog->toPlainText(); }

void TfrmKvxServerMain::logLine(const QString& line) {
  if (holdLog_) {
    heldLines_.append(line);
    return;
  }
  memLog->appendPlainText(PlainLines(line));
  // Scrolls to the bottom, so the newest line stays in view.
  memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
}

void TfrmKvxServerMain::setIconIndex(int index) {
  iconIndex_ = index;
  trIcon->setIcon(TrayIcon(index));
}

void TfrmKvxServerMain::setRunningControls(bool running) {
  btnStart->setEnabled(!running);
  btnStop->setEnabled(running);
  if (pmiStart) pmiStart->setEnabled(!running);
  if (pmiStop) pmiStop->setEnabled(running);
}

// Draws the window background; the same size always gives the same picture, as nothing in it is
// random.
QPixmap BackgroundPicture(const QSize& size) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width();
  const qreal h = size.height();

  QLinearGradient sky(0, 0, w, h);
  sky.setColorAt(0.0, QColor(0x1d, 0x4e, 0x89));
  sky.setColorAt(0.55, QColor(0x17, 0x3a, 0x6b));
  sky.setColorAt(1.0, QColor(0x0e, 0x24, 0x45));
  p.fillRect(QRectF(0, 0, w, h), sky);

  // A soft glow at the upper right, as if lit from behind the buttons.
  QRadialGradient glow(QPointF(w * 0.8, 0), w * 0.7);
  glow.setColorAt(0, QColor(0x5f, 0xb4, 0xe8, 110));
  glow.setColorAt(1, QColor(0x5f, 0xb4, 0xe8, 0));
  p.fillRect(QRectF(0, 0, w, h), glow);

  // A faint network: nodes on a loose grid, each linked to its right and
  // lower neighbours. The offsets are fixed so the picture never changes.
  static const double kJitter[] = {0.31, -0.22, 0.12, 0.41, -0.37, 0.05, -0.14, 0.27, -0.45, 0.19, 0.36, -0.08};
  const int cols = 9;
  const int rows = 7;
  // Example: node(0,0) takes kJitter[0] and kJitter[4], and node(1,0) takes kJitter[7] and
  // kJitter[9]; each offset shifts the point within its grid cell of w/9 by h/7.
  auto node = [&](int c, int r) {
    const double jx = kJitter[(c * 7 + r * 3) % 12];
    const double jy = kJitter[(c * 5 + r * 11 + 4) % 12];
    return QPointF((c + 0.5 + jx) * w / cols, (r + 0.5 + jy) * h / rows);
  };
  p.setPen(QPen(QColor(255, 255, 255, 28), 1.0));
  // Every node links to its right neighbour, to its lower neighbour when c+r is even, and
  // diagonally when c*r mod 3 is 1; example: (1,1) and (2,2) get diagonals.
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) {
      if (c + 1 < cols) p.drawLine(node(c, r), node(c + 1, r));
      if (r + 1 < rows && (c + r) % 2 == 0) p.drawLine(node(c, r), node(c, r + 1));
      if (c + 1 < cols && r + 1 < rows && (c * r) % 3 == 1) p.drawLine(node(c, r), node(c + 1, r + 1));
    }
  p.setPen(Qt::NoPen);
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) {
      // Every third diagonal of the grid, where (c+r) mod 3 is 0, gets larger and brighter dots.
      p.setBrush(QColor(0x9f, 0xd8, 0xff, (c + r) % 3 == 0 ? 90 : 45));
      const double radius = (c + r) % 3 == 0 ? 2.6 : 1.6;
      p.drawEllipse(node(c, r), radius, radius);
    }

  // A lighter band behind the buttons, ending at the separator line.
  QLinearGradient band(0, 0, 0, 41);
  band.setColorAt(0, QColor(255, 255, 255, 60));
  band.setColorAt(1, QColor(255, 255, 255, 18));
  p.fillRect(QRectF(0, 0, w, 41), band);
  p.end();
  return pixmap;
}

int RunWindow(ServerApp& server, const WindowRun& run, int& argc, char** argv) {
  QApplication app(argc, argv);
  // The window is hidden most of the time and message boxes come and go;
  // only "Выход" ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // The warning is shown before any window exists, and the function returns 1 without starting the
  // server.
  if (!run.secondCopyWarning.empty()) {
    QMessageBox::warning(nullptr, kAppTitle, QString::fromStdString(run.secondCopyWarning));
    return 1;
  }

  TfrmKvxServerMain window(server);
  window.setPortError(QString::fromStdString(run.portError));
  // The callbacks capture server and window by reference; both live until app.exec returns.
  window.checkBases = [&server, &window] {
    BaseCheckDialogs dialogs;
    dialogs.warning = [&window](const std::string& text) {
      QMessageBox::warning(&window, kAppTitle, QString::fromStdString(text));
    };
    dialogs.information = [&window](const std::string& text) {
      QMessageBox::information(&window, kAppTitle, QString::fromStdString(text));
    };
    dialogs.confirm = [&window](const std::string& text) {
      return QMessageBox::question(&window, kAppTitle, QString::fromStdString(text),
                                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    btnCheckClick(server.context(), server.started(), dialogs);
  };
  window.updateCheck = [&server, &window] {
    TfrmKvxServerMain* target = &window;
    // The result may arrive on another thread, so the question is posted to the window's thread
    // and dropped if the window is already gone.
    StartUpdateCheckFromSettings(server.context(), "1", [post = window.poster(), target](const UpdateNotice& notice) {
      post([target, notice] {
        const QString question = QString::fromStdString(UpdateQuestion(notice.oldVersion, notice.newVersion));
        if (QMessageBox::question(target, kAppTitle, question, QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes)
          QDesktopServices::openUrl(QUrl(QString::fromStdString(notice.downloadUrl)));
      });
    });
  };
  QObject::connect(&window, &TfrmKvxServerMain::programEnded, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  window.FormCreate();

  // For a screenshot the window is shown and given a second to paint before it is grabbed and the
  // loop ends.
  if (!run.screenshotFile.empty()) {
    window.trIconClick();
    const QString file = QString::fromStdString(run.screenshotFile);
    QTimer::singleShot(1000, &window, [&window, file] {
      if (!window.grab().save(file)) qWarning("cannot save %s", qPrintable(file));
      // Not quit(): that first asks the windows to close, and this one
      // refuses while it is shown.
      QCoreApplication::exit(0);
    });
  }
  return app.exec();
}
