/*
 * Runs the server program as a forked child. start execs it with --headless, --root and --port,
 * and appends the child's stdout and stderr to logFile_. kill and stop signal the child and reap
 * it, and the destructor calls stop so a child still held is ended when the object goes away. pid_
 * is -1 whenever no child is held, and both kill and stop then return at once.
 */
#include "bench/exam_wave/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace wave {

ServerProcess::ServerProcess(std::string program, std::string root, int port, std::string logFile)
    : program_(std::move(program)), root_(std::move(root)), logFile_(std::move(logFile)), port_(port) {}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(std::string& error) {
  const std::string port = std::to_string(port_);
  const pid_t child = fork();
  if (child < 0) {
    error = "fork failed";
    return false;
  }
  if (child == 0) {
    // If the log file cannot be opened, the child keeps the parent's output streams.
    const int fd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execl(program_.c_str(), program_.c_str(), "--headless", "--root", root_.c_str(), "--port", port.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. start has already returned true in the parent, so a caller
    // learns of the failure by reaping the child.
    _exit(127);
  }
  pid_ = child;
  return true;
}

void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 200 polls 50 ms apart give the server about 10 seconds to exit after SIGTERM before kill()
  // sends SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill();
}

long peakMemoryKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace wave
