/*
 * Runs a kvxServer child process for the length of a job. start() picks a free loopback port,
 * spawns the program headless with its root and port, and polls that port until something answers;
 * stop() sends SIGTERM and reaps the child. running() is the one place that reaps with WNOHANG, so
 * it records exitStatus_ and clears pid_, and start() and stop() read exitStatus_ only after
 * running() has returned false. A pid_ of -1 means there is no child, so stop() and the destructor
 * then do nothing.
 */
#include "tools/demo/LocalServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "protocol/HttpClient.h"

// Passed to posix_spawn so that the child inherits this process's whole environment.
extern char** environ;

namespace demo {

namespace {

constexpr auto kStartWait = std::chrono::seconds(30);
constexpr auto kStopWait = std::chrono::seconds(15);
constexpr int kStartAttempts = 3;  // a port taken between the probe and the server's bind

}  // namespace

// Binding port 0 lets the kernel choose an unused port. The acceptor closes on return, so the port
// is only known to be free at that moment.
int FreeLoopbackPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

LocalServer::LocalServer(std::string program, std::string root, std::string logFile)
    : program_(std::move(program)), root_(std::move(root)), logFile_(std::move(logFile)) {}

LocalServer::~LocalServer() {
  // stop() can throw, and an exception that leaves a destructor ends the program, so it is caught
  // here.
  try {
    stop();
  } catch (const std::exception&) {
    // Already reported by the caller's own failure.
  }
}

bool LocalServer::spawn(std::string& error) {
  const std::string port = std::to_string(port_);
  std::vector<std::string> args{program_, "--headless", "--root", root_, "--port", port};
  // argv points into the strings held by args, so args must stay alive until posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The child's stdin reads /dev/null and its stdout appends to the log file. stderr is made a
  // copy of stdout, so both streams land in the log.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  // posix_spawn does not search PATH, so program_ must be a path to the file. A nonzero rc is the
  // error number.
  const int rc = posix_spawn(&pid_, program_.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    pid_ = -1;
    error = "cannot start " + program_;
    return false;
  }
  return true;
}

bool LocalServer::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // waitpid returns 0 while the child still runs. Any result other than the pid counts as running.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitStatus_ = status;
  pid_ = -1;
  return false;
}

void LocalServer::start() {
  std::string error;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = FreeLoopbackPort();
    if (!spawn(error)) throw std::runtime_error(error);
    lumora::protocol::ClientOptions quick;
    quick.connectTimeout = quick.readTimeout = std::chrono::seconds(2);
    // Two-second timeouts keep each probe short within the 30 s wait. Any reply counts as up,
    // whatever its HTTP status.
    const lumora::protocol::HttpClient probe({"127.0.0.1", static_cast<std::uint16_t>(port_), "/"}, quick);
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    // The loop also ends when the child exits early. The next attempt then retries on a fresh
    // port.
    while (running() && std::chrono::steady_clock::now() < deadline) {
      if (probe.get("/").received()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (running()) {
      stop();
      throw std::runtime_error("the server did not answer within 30 s (log: " + logFile_ + ")");
    }
  }
  // This is reached only when every attempt's child ended before answering. The status shown is
  // the last child's, or -1 when a signal ended it.
  throw std::runtime_error("the server ended at start, exit status " +
                           std::to_string(WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1) + " (log: " +
                           logFile_ + ")");
}

void LocalServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (running()) {
    ::kill(pid_, SIGKILL);
    // The blocking wait reaps the killed child, so no zombie stays behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the server did not stop on SIGTERM and was killed (log: " + logFile_ + ")");
  }
  // Only a normal exit with code 0 passes. Ending by a signal, SIGTERM included, counts as an
  // error.
  if (!WIFEXITED(exitStatus_) || WEXITSTATUS(exitStatus_) != 0)
    throw std::runtime_error("the server ended with an error at stop (log: " + logFile_ + ")");
}

}  // namespace demo
