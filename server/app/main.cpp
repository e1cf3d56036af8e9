// kvxServer [log] [--headless] [--root DIR] [--port N] [--listen ADDR]
// kvxServer --check-bases [--repair] [--root DIR]
// kvxServer --set-admin-key [--root DIR]   (the key is read from standard input)
// kvxServer --copy-store-to URL [--root DIR]
// kvxServer --backup FILE [--with-key] [--root DIR]
// kvxServer --restore FILE --root DIR
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/BaseFiles.h"
#include "core/QuestionBase.h"
#include "server/ServerLog.h"
#include "server/access/AdminAccess.h"
#include "server/app/Backup.h"
#include "server/install/BaseCheck.h"
#include "server/app/ServerApp.h"
#include "server/app/UpdateCheck.h"
#include "server/endpoints/EndpointTable.h"
#include "server/sessions/Grading.h"
#include "server/sessions/Sessions.h"
#include "server/store/SchemaUpgrade.h"
#include "server/store/Database.h"
#include "server/store/StoreCopy.h"
#ifdef LUMORA_WITH_QT
#include "server/window/MainWindow.h"
#endif
#ifdef LUMORA_WITH_PICTURES
#include "pictures/PictureConverter.h"
#endif

namespace {

constexpr const char* kSecondCopy =
    "В памяти обнаружен запущенный сервер тестирования, запуск второй копии не возможен";

// The installation root: the parent of the program's own folder.
std::filesystem::path DefaultRoot(const char* argv0) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(argv0, ec);
  return exe.parent_path().parent_path();
}

// Serves until SIGINT or SIGTERM; the log goes to standard output, or as
// journal lines to standard error when run as a service.
int RunHeadless(ServerApp& app) {
  static std::mutex outMutex;
  if (JournalLogOn()) {
    app.context().log = [](const std::string& line) { writeJournal(std::cerr, JournalLevelOf(line), line); };
  } else {
    app.context().log = [](const std::string& line) {
      std::lock_guard lock(outMutex);
      std::cout << line << std::endl;
    };
  }
  boost::asio::io_context signals;
  boost::asio::signal_set set(signals, SIGINT, SIGTERM);
  set.async_wait([](const boost::system::error_code&, int) {});
  const bool ok = app.startAndLog();
  // Without a window there is nobody to ask: a newer version is only logged.
  if (ok) StartUpdateCheckFromSettings(app.context(), "1", {});
  // A store that cannot be opened leaves the listener up, as in the window:
  // pupils' browsers get the error replies instead of no answer at all, and
  // the operator sees where.
  if (!ok && app.listening()) app.logAddresses();
  if (ok || app.listening()) signals.run();
  app.stopAndLog();
  app.finish();
  // Servers sharing the installation share temporary/ too: an upload may
  // reach one and its installation another, so none of them empties it.
  if (!app.sharedStore()) DeleteFolder(app.context().temporaryDir, false);
  return ok ? 0 : 1;
}

// Takes a flag out of the arguments; true when it was there.
bool TakeFlag(std::vector<std::string>& args, const std::string& flag) {
  for (auto it = args.begin(); it != args.end(); ++it)
    if (*it == flag) {
      args.erase(it);
      return true;
    }
  return false;
}

// The check of installed bases without a window: the report goes to standard
// output. It opens the store itself, so it runs beside a serving server too.
int RunCheckBases(ServerApp& app, bool repair) {
  if (!app.sharedStore() && !std::filesystem::exists(app.dbFileName())) {
    std::cerr << CheckStoppedWarning() << "\n";
    return 2;
  }
  auto db = app.makeStore();
  std::string error;
  if (!db->Connect(app.sharedStore() ? app.storeUrl() : app.dbFileName(), error)) {
    std::cerr << error << "\n";
    return 2;
  }
  app.context().db = db.get();
  const int rc = RunBaseCheck(app.context(), repair, std::cout);
  app.context().db = nullptr;
  db->Disconnect();
  return rc;
}

// Reads the administrator key from standard input (one line) and keeps
// only its salted digest in server.ini. The key itself is never printed.
int RunSetAdminKey(ServerApp& app) {
  std::string key;
  std::getline(std::cin, key);
  if (!key.empty() && key.back() == '\r') key.pop_back();
  std::string error;
  if (!SetAdminKey(app.context().programDir, key, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << "Ключ администратора сохранён." << std::endl;
  return 0;
}

// Takes "option VALUE" out of the arguments. False with error set when the
// option is there without its value.
bool TakeOption(std::vector<std::string>& args, const std::string& option, std::string& value, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == option) {
      if (i + 1 >= args.size()) {
        error = "Не указано значение параметра " + option;
        return false;
      }
      value = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return true;
    }
  return true;
}

// Copies this installation's SQLite file into an empty PostgreSQL database.
// The server must be stopped, so that nothing changes during the copy. The
// password, when the database server asks for one, comes from
// [store] password_file of server.ini or from libpq's own password file.
int RunCopyStore(ServerApp& app, const std::string& url) {
  if (!IsPostgresUrl(url)) {
    std::cerr << "--copy-store-to ждёт адрес вида postgresql://user@host:port/database\n";
    return 2;
  }
  if (!std::filesystem::exists(app.dbFileName())) {
    std::cerr << "Нет файла базы данных \"" << app.dbFileName() << "\"\n";
    return 2;
  }
  if (!app.acquireInstanceLock()) {
    std::cerr << "Сервер тестирования запущен: остановите его перед копированием базы данных\n";
    return 1;
  }
  auto target = CreatePostgresDatabase(app.storePasswordFile());
  std::string error;
  if (!target->Connect(url, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::string report;
  const bool ok = CopyStore(app.dbFileName(), *target, report, error);
  target->Disconnect();
  if (!ok) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << report << "База данных скопирована, число строк каждой таблицы проверено.\n";
  return 0;
}

#ifdef LUMORA_WITH_QT
// Developer option --screenshot FILE, not in the usage line: taken out
// before the ordinary arguments are read.
void TakeScreenshotOption(std::vector<std::string>& args, std::string& file) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--screenshot") {
      file = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return;
    }
}
#endif

}  // namespace

constexpr const char* kUsage =
    "kvxServer [log] [--headless] [--root DIR] [--port N] [--listen ADDR[,ADDR...]]\n"
    "kvxServer --check-bases [--repair] [--root DIR]\n"
    "kvxServer --set-admin-key [--root DIR]   (the key is read from standard input)\n"
    "kvxServer --copy-store-to postgresql://user@host:port/database [--root DIR]\n"
    "kvxServer --backup FILE [--with-key] [--root DIR]   (a copy of a running installation)\n"
    "kvxServer --restore FILE --root DIR   (into an installation without data)\n"
    "  --journal: log to standard error in journal lines (set by itself under systemd)\n"
    "kvxServer --help | --version\n";

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Answered before anything opens a window, a lock or the database.
  if (TakeFlag(args, "--version")) {
    std::cout << "kvxServer " << LUMORA_VERSION << "\n";
    return 0;
  }
  if (TakeFlag(args, "--help")) {
    std::cout << kUsage;
    return 0;
  }
#ifdef LUMORA_WITH_QT
  WindowRun window;
  TakeScreenshotOption(args, window.screenshotFile);
#endif
  const bool checkBases = TakeFlag(args, "--check-bases");
  const bool repair = TakeFlag(args, "--repair");
  const bool setAdminKey = TakeFlag(args, "--set-admin-key");
  const bool withKey = TakeFlag(args, "--with-key");
  const bool journal = TakeFlag(args, "--journal") || StandardErrorIsJournal();
  CommandLine cmd;
  std::string error;
  std::string backupFile;
  std::string restoreFile;
  std::string copyUrl;
  if (!TakeOption(args, "--backup", backupFile, error) || !TakeOption(args, "--restore", restoreFile, error) ||
      !TakeOption(args, "--copy-store-to", copyUrl, error)) {
    std::cerr << error << "\n" << kUsage;
    return 2;
  }
  if (withKey && backupFile.empty()) {
    std::cerr << "--with-key goes with --backup\n";
    return 2;
  }
  if (!backupFile.empty() && !restoreFile.empty()) {
    std::cerr << "--backup and --restore go one at a time\n";
    return 2;
  }
  if (repair && !checkBases) {
    std::cerr << "--repair goes with --check-bases\n";
    return 2;
  }
  if (!ParseCommandLine(args, cmd, error)) {
    std::cerr << error << "\n" << kUsage;
    return 2;
  }
  if (!restoreFile.empty()) {
    // The root is named, never guessed: a restore lays out a whole installation.
    if (cmd.options.rootDir.empty()) {
      std::cerr << "--restore needs --root DIR\n";
      return 2;
    }
    if (!RestoreInstallation(restoreFile, cmd.options.rootDir, std::cout, error)) {
      std::cerr << error << "\n";
      return 1;
    }
    return 0;
  }
  if (cmd.options.rootDir.empty()) cmd.options.rootDir = DefaultRoot(argv[0]).string();

  if (!copyUrl.empty()) {
    ServerApp tool;
    if (!tool.configure(cmd.options, error)) {
      std::cerr << error << "\n";
      return 2;
    }
    return RunCopyStore(tool, copyUrl);
  }
  if (!backupFile.empty()) {
    ServerApp tool;
    if (!tool.configure(cmd.options, error)) {
      std::cerr << error << "\n";
      return 2;
    }
    if (tool.sharedStore()) {
      // The database is not in the installation: its server backs it up.
      std::cerr << "Хранилище на сервере PostgreSQL: резервную копию базы делает pg_dump (см. README, "
                   "\"Установка на район\"); --backup копирует только установку с базой SQLite.\n";
      return 2;
    }
    if (!BackupInstallation(tool.context(), backupFile, BackupOptions{withKey}, std::cout, error)) {
      std::cerr << error << "\n";
      return 1;
    }
    return 0;
  }

  if (checkBases || setAdminKey) {
    ServerApp tool;
    if (!tool.configure(cmd.options, error)) {
      std::cerr << error << "\n";
      return 2;
    }
    return checkBases ? RunCheckBases(tool, repair) : RunSetAdminKey(tool);
  }

#ifdef LUMORA_WITH_QT
  // A service has no display to open a window on.
  const bool windowed = !cmd.headless && !journal;
#else
  const bool windowed = false;
  if (!cmd.headless && !journal) std::cout << "Окно сервера ещё не собрано; работа без окна." << std::endl;
#endif

  // The window reports a bad setting and a second copy in its own boxes.
  ServerApp app;
  const bool configured = app.configure(cmd.options, error);
  SetJournalLog(journal);
  if (!configured && !windowed) {
    if (journal) writeJournal(std::cerr, JournalLevel::Error, error);
    else std::cerr << error << "\n";
    return 1;
  }
  // Only the embedded store belongs to one process; on PostgreSQL several
  // servers share the installation.
  const bool locked = configured && app.sharedStore() ? true : app.acquireInstanceLock();
  if (!locked && !windowed) {
    if (journal) writeJournal(std::cerr, JournalLevel::Error, kSecondCopy);
    else std::cerr << kSecondCopy << "\n";
    return 1;
  }
  if (locked) {
    app.prepareFolders();
    RegisterEndpoints(app.router(), app.context());
    app.setDatabaseFactory([&app] { return app.makeStore(); });
    app.setSchemaUpgrade([](Database& db) { return UpgradeSchema(db); });
    app.setExpiryHook([](ServerContext& ctx) { expireSessions(ctx); });
#ifdef LUMORA_WITH_PICTURES
    app.context().convertPicture = lumora::pictures::ConvertPictureToJpeg;
#endif
  }

#ifdef LUMORA_WITH_QT
  if (windowed) {
    if (!configured) window.portError = error;
    if (!locked) window.secondCopyWarning = kSecondCopy;
    return RunWindow(app, window, argc, argv);
  }
#endif
  return RunHeadless(app);
}
