#pragma once
// A kvxServer that the wave starts, kills and restarts itself.
#include <sys/types.h>

#include <string>

namespace wave {

class ServerProcess {
 public:
  ServerProcess(std::string program, std::string root, int port, std::string logFile);
  ~ServerProcess();

  bool start(std::string& error);
  // SIGKILL, as a power cut of the process would; waits for it to be gone.
  void kill();
  // SIGTERM and a bounded wait, then SIGKILL.
  void stop();
  pid_t pid() const { return pid_; }

 private:
  std::string program_, root_, logFile_;
  int port_;
  pid_t pid_ = -1;
};

// VmHWM of a process in KiB, -1 when it cannot be read.
long peakMemoryKiB(pid_t pid);

}  // namespace wave
