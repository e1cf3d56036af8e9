// kvxManager: the administrator's program for a kvxServer.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <optional>

#include "manager/export/ExportCommand.h"
#include "manager/connection/KeyStore.h"
#include "manager/window/MainWindow.h"
#include "manager/window/WindowSize.h"
#include "manager/connection/ManagerConfig.h"
#include "manager/connection/Prompts.h"
#include "manager/connection/ServerSession.h"

namespace {

// Settings taken from the command line by parseArgs before the GUI application exists.
struct Options {
  QString programDir;
  QString server;
  bool keychain = true;
};

// The command line is read before any window exists, so --help, --version
// and --export run on a machine without a display. Returns the exit code
// when the command line did the whole work.
std::optional<int> parseArgs(int argc, char** argv, Options& options) {
  // This console application lives only while the arguments are parsed and is gone on return, so
  // main can then create the QApplication; only one application object may exist at a time.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("kvxManager");
  QCoreApplication::setApplicationVersion(PROJECT_VERSION);
  QCommandLineParser parser;
  parser.setApplicationDescription("Менеджер системы тестирования Lumora: классы, учащиеся, базы, тесты, сеансы и результаты.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption root("root", "Корень установки (manager.cfg ищется в DIR/bin).", "DIR");
  const QCommandLineOption server("server", "Адрес сервера вместо записанного в manager.cfg.", "URL");
  const QCommandLineOption noKeychain("no-keychain", "Не обращаться к системному хранилищу паролей.");
  parser.addOptions({root, server, noKeychain});
  parser.addOptions(lumora::manager::exportOptions());
  parser.process(app);  // --help, --version and errors end the program here
  // --root DIR means DIR/bin; otherwise the running program's own directory is used.
  options.programDir = parser.isSet(root) ? QDir(parser.value(root)).filePath("bin") : QCoreApplication::applicationDirPath();
  options.server = parser.value(server);
  options.keychain = !parser.isSet(noKeychain);
  if (lumora::manager::exportRequested(parser)) {
    QTextStream err(stderr);
    // The export's exit code ends the program, and no window is opened.
    return lumora::manager::runExport(parser, options.programDir, err);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> code = parseArgs(argc, argv, options)) return *code;

  // argc and argv are handed over again because the first application object no longer exists.
  QApplication app(argc, argv);
  QApplication::setApplicationName("kvxManager");
  QApplication::setApplicationDisplayName("Менеджер системы тестирования");
  lumora::manager::installQtTranslations();

  using namespace lumora::manager;
  Prompts prompts;
  KeyStore keys(options.keychain);
  ServerSession session(prompts, keys);
  QString error;
  // A --server value takes the place of the address read from the configuration in programDir.
  const QString address =
      options.server.isEmpty() ? readServerAddress(options.programDir) : serverAddressFromConfig(options.server);
  MainWindow window(session, keys, options.programDir);
  // The window size is kept per user in an INI file: it is restored before the window is shown and
  // saved when the application is about to quit.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Lumora", "kvxManager");
  restoreWindowSize(window, settings);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { rememberWindowSize(window, settings); });
  // An unusable address does not stop the program: the error is shown, and the window still opens
  // so the address can be entered in the connection window.
  if (!session.setServerAddress(address, error))
    prompts.error("Адрес сервера " + address + " не подходит: " + error + "\nУкажите его в окне «Подключение».");
  window.show();
  // start() is called only once the window is shown.
  window.start();
  return app.exec();
}
