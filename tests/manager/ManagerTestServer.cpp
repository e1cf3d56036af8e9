/*
 * Builds a fresh server installation in a temporary folder and runs the server process over it for
 * the manager tests. The constructor lays out the folders and copies the empty database and the
 * result template. It can turn off loopback trust through server.ini, and it stores an
 * administrator key by running the binary once with --set-admin-key. start launches the server
 * headless on port_. On the first start port_ is 0, so the chosen port is read from the server's
 * start banner, and later starts reuse it. start returns only once a GET of "/" gets a reply, and
 * stop ends the process.
 */
#include "tests/manager/ManagerTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <stdexcept>

#include "protocol/HttpClient.h"
#include "tests/server/ServerBanner.h"

namespace lumora::test {

ManagerTestServer::ManagerTestServer(Settings settings) {
  // The temporary folder may have failed to be created; no folder means nothing else can be set
  // up.
  if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
  const QDir root(dir_.path());
  for (const char* sub : {"bin", "bases", "clients", "resdata", "temporary", "html/results", "html/reports",
                          "html/images", "templates"})
    root.mkpath(sub);
  QFile::copy(LUMORA_BINARY_DIR "/bin/empty.dbs", root.filePath("bin/empty.dbs"));
  QFile::copy(LUMORA_SOURCE_DIR "/templates/result.html", root.filePath("templates/result.html"));
  // The ini file is written only to turn trust off, so by default it is absent and the server
  // keeps loopback trust.
  if (!settings.trustLoopback) {
    QFile ini(root.filePath("bin/server.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[admin]\ntrust_loopback=0\n");
  }
  if (!settings.adminKey.isEmpty()) {
    QProcess set;
    set.start(LUMORA_KVXSERVER, {"--set-admin-key", "--root", dir_.path()});
    set.waitForStarted();
    set.write(settings.adminKey.toUtf8() + "\n");
    set.closeWriteChannel();
    // The key goes in through standard input. If the process does not finish within 30 s or exits
    // nonzero, its stderr goes into the exception.
    if (!set.waitForFinished(30000) || set.exitCode() != 0)
      throw std::runtime_error("--set-admin-key failed: " + set.readAllStandardError().toStdString());
  }
}

int ManagerTestServer::port() const {
  // port_ is set only by start, so address(), url() and admin() throw until the server has started
  // once.
  if (port_ == 0) throw std::logic_error("the test server has no port before its first start");
  return port_;
}

void ManagerTestServer::start() {
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(LUMORA_KVXSERVER, {"--headless", "--root", dir_.path(), "--port", QString::number(port_)});
  if (!process_.waitForStarted(10000)) throw std::runtime_error("kvxServer did not start");
  if (port_ == 0) {
    // Port 0: the server binds a free port itself and names it, so no other
    // program can take it between a probe and the start.
    std::string out;
    QElapsedTimer waited;
    waited.start();
    // BannerPort gives 0 until the collected output holds the banner, so output is added chunk by
    // chunk until then, for at most 30 s.
    while ((port_ = BannerPort(out)) == 0) {
      if (process_.state() == QProcess::NotRunning || waited.elapsed() > 30000)
        throw std::runtime_error("kvxServer named no address: " + out + process_.readAll().toStdString());
      process_.waitForReadyRead(1000);
      out += process_.readAll().toStdString();
    }
  }
  protocol::ClientOptions quick;
  quick.connectTimeout = quick.readTimeout = std::chrono::seconds(2);
  const protocol::HttpClient probe(address(), quick);
  // The probe tries up to 300 times, 100 ms apart, with 2 s client timeouts, and it stops early if
  // the process has ended.
  for (int i = 0; i < 300; ++i) {
    if (probe.get("/").received()) return;
    if (process_.state() == QProcess::NotRunning)
      throw std::runtime_error("kvxServer ended: " + process_.readAll().toStdString());
    QThread::msleep(100);
  }
  throw std::runtime_error("kvxServer did not answer");
}

void ManagerTestServer::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // The process is asked to end first and is killed only if it is still running after 15 s.
  if (!process_.waitForFinished(15000)) {
    process_.kill();
    process_.waitForFinished();
  }
}

}  // namespace lumora::test
