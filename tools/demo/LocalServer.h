#pragma once
// A kvxServer that kvxdemo starts on its installation for the time of the
// installation, on a free loopback port, and stops again.
#include <sys/types.h>

#include <string>

namespace demo {

class LocalServer {
 public:
  LocalServer(std::string program, std::string root, std::string logFile);
  ~LocalServer();  // stops a server still running
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Starts the server and waits until it answers on its port. Throws
  // std::runtime_error when it does not come up.
  void start();
  // SIGTERM and a bounded wait. Throws when the server had to be killed or
  // ended with an error.
  void stop();
  int port() const { return port_; }

 private:
  bool spawn(std::string& error);
  // Reaps the child when it has ended; true while it runs.
  bool running();

  std::string program_, root_, logFile_;
  int port_ = 0;
  pid_t pid_ = -1;
  int exitStatus_ = 0;
};

// A loopback port that nothing listens on now.
int FreeLoopbackPort();

}  // namespace demo
