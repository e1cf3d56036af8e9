#pragma once
// server/window: the Qt window and tray icon (TrayIcons draws the icons).
//
// The server's window and notification-area icon. The window only drives
// ServerApp: starting, stopping and ending the program, and showing the
// event log. Serving goes on whether the window is shown or hidden.
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QPaintEvent;
class QPlainTextEdit;
class QPushButton;
class ServerApp;

class TfrmKvxServerMain : public QWidget {
  Q_OBJECT

 public:
  // The server must outlive the window. The window becomes the server's
  // event log until it is destroyed.
  explicit TfrmKvxServerMain(ServerApp& server, QWidget* parent = nullptr);
  ~TfrmKvxServerMain() override;

  // The configuration's complaint about the port text (port.txt). While it
  // is set, every start shows it in an error box and starts nothing.
  void setPortError(const QString& error) { portError_ = error; }

  // The rest of window creation: clear the log, start as "Пуск" does and,
  // when the port was readable, run the update check. The window stays
  // hidden unless there is no notification area to reach it from.
  void FormCreate();

  // "Пуск": true when the server runs afterwards.
  bool btnStartClick();
  // "Стоп": nothing happens unless the server runs.
  void btnStopClick();
  // "Выход": asks, and on Yes ends the program (see programEnded).
  void btnExitClick();
  void trIconClick();
  void pmiCheckClick();
  // "Ключ администратора…": asks for a new key twice and keeps its digest.
  void pmiAdminKeyClick();

  // Whether a notification area exists. Without one, the window is shown
  // at start and its close box minimises it instead of hiding it, since a
  // hidden window could not be brought back.
  bool trayAvailable() const { return trayAvailable_; }
  void setTrayAvailable(bool available) { trayAvailable_ = available; }

  bool doMinimize() const { return doMinimize_; }
  // 0 while serving, 1 when stopped or the start failed.
  int iconIndex() const { return iconIndex_; }
  QString logText() const;

  // Runs tasks on the window's thread, from any thread, for as long as the
  // window lives; afterwards they are dropped. Copies may outlive the window
  // (the update check's thread keeps one).
  using Poster = std::function<void(std::function<void()>)>;
  Poster poster() const;

  // The exit question; by default the warning box with Yes and No.
  std::function<bool()> confirmExit;
  // Shows an error box (a port text that is not a number).
  std::function<void(const QString& text)> showError;
  // Shows a balloon at the tray icon; by default QSystemTrayIcon's own.
  std::function<void(const QString& text, QSystemTrayIcon::MessageIcon kind)> showBalloon;
  // "Проверка": the check of installed bases. The base-check window sets
  // it when it is created; until then the item has nothing to run.
  std::function<void()> checkBases;
  // The update check run once at window creation after a readable port;
  // set by whoever provides it, skipped while empty.
  std::function<void()> updateCheck;

 Q_SIGNALS:
  // "Выход" was confirmed: the server is finished and the temporary folder
  // is gone. The application quits on it.
  void programEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildControls();
  void buildTray();
  void logLine(const QString& line);
  void setIconIndex(int index);
  void setRunningControls(bool running);

  struct Relay;

  ServerApp& server_;
  std::shared_ptr<Relay> relay_;
  bool doMinimize_ = true;
  bool trayAvailable_ = false;
  int iconIndex_ = 1;
  QString portError_;
  // Lines logged during a start wait here, so that a successful start can
  // clear the log before its banner while a failed one only adds its error.
  bool holdLog_ = false;
  QStringList heldLines_;
  QPixmap background_;

  QPushButton* btnStart = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnExit = nullptr;
  QLabel* Label1 = nullptr;
  QPlainTextEdit* memLog = nullptr;
  QSystemTrayIcon* trIcon = nullptr;
  QMenu* pmMain = nullptr;
  QAction* pmiStart = nullptr;
  QAction* pmiStop = nullptr;
  QAction* pmiCheck = nullptr;
  QAction* pmiAdminKey = nullptr;
  QAction* pmiExit = nullptr;
};

// The window's background, painted for a given size: a deep blue gradient
// with a faint network of linked nodes and a light band behind the buttons.
QPixmap BackgroundPicture(const QSize& size);

// How the windowed program starts, as main found it.
struct WindowRun {
  // Set when another server holds the instance lock: shown as a warning
  // box, and the program ends without touching anything.
  std::string secondCopyWarning;
  // The configuration's complaint about the port text, if any.
  std::string portError;
  // Developer option --screenshot FILE: show the window, save a picture of
  // it to FILE once the start is done, and end.
  std::string screenshotFile;
};

// The windowed program: application, window and event loop until "Выход".
int RunWindow(ServerApp& server, const WindowRun& run, int& argc, char** argv);
