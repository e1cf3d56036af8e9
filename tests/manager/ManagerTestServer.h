#pragma once
// A kvxServer process over a fresh installation in a temporary folder. The
// first start lets the server take a free port (it names it in its start
// banner); later starts take the same one again. One test library
// (lumora_manager_test_server) that every manager test links.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <string>

#include "protocol/AdminClient.h"

namespace lumora::test {

class ManagerTestServer {
 public:
  struct Settings {
    bool trustLoopback = true;
    QString adminKey;  // set with --set-admin-key when not empty
  };

  ManagerTestServer() : ManagerTestServer(Settings{true, QString()}) {}
  explicit ManagerTestServer(Settings settings);
  ~ManagerTestServer() { stop(); }

  void start();
  void stop();

  // Where the server listens; known once it has been started.
  protocol::ServerAddress address() const { return {"127.0.0.1", static_cast<std::uint16_t>(port()), "/"}; }
  QString url() const { return QString("http://127.0.0.1:%1/").arg(port()); }
  QString root() const { return dir_.path(); }
  // The server process, for tests that stop and continue it.
  qint64 processId() const { return process_.processId(); }

  // A client of the server's own machine (trusted unless told otherwise).
  protocol::AdminClient admin(const std::string& key = {}) const {
    protocol::ClientOptions options;
    options.adminKey = key;
    return protocol::AdminClient(address(), options);
  }

 private:
  int port() const;

  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace lumora::test
