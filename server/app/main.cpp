// kvxServer: kvxServer [log] [--headless] [--root DIR] [--port N]
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/QuestionBase.h"
#include "server/ServerApp.h"
#include "server/app/Endpoints.h"
#ifdef LUMORA_WITH_QT
#include "server/app/MainWindow.h"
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

// Serves until SIGINT or SIGTERM; the log goes to standard output.
int RunHeadless(ServerApp& app) {
  static std::mutex outMutex;
  app.context().log = [](const std::string& line) {
    std::lock_guard lock(outMutex);
    std::cout << line << std::endl;
  };
  boost::asio::io_context signals;
  boost::asio::signal_set set(signals, SIGINT, SIGTERM);
  set.async_wait([](const boost::system::error_code&, int) {});
  bool ok = app.startAndLog();
  if (ok) signals.run();
  app.stopAndLog();
  DeleteFolder(app.context().temporaryDir, false);
  return ok ? 0 : 1;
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

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef LUMORA_WITH_QT
  WindowRun window;
  TakeScreenshotOption(args, window.screenshotFile);
#endif
  CommandLine cmd;
  std::string error;
  if (!ParseCommandLine(args, cmd, error)) {
    std::cerr << error << "\n"
              << "kvxServer [log] [--headless] [--root DIR] [--port N]\n";
    return 2;
  }
  if (cmd.options.rootDir.empty()) cmd.options.rootDir = DefaultRoot(argv[0]).string();

#ifdef LUMORA_WITH_QT
  const bool windowed = !cmd.headless;
#else
  const bool windowed = false;
  if (!cmd.headless) std::cout << "Окно сервера ещё не собрано; работа без окна." << std::endl;
#endif

  // The window reports a bad setting and a second copy in its own boxes.
  ServerApp app;
  const bool configured = app.configure(cmd.options, error);
  if (!configured && !windowed) {
    std::cerr << error << "\n";
    return 1;
  }
  const bool locked = app.acquireInstanceLock();
  if (!locked && !windowed) {
    std::cerr << kSecondCopy << "\n";
    return 1;
  }
  if (locked) {
    app.prepareFolders();
    RegisterAllEndpoints(app);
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
