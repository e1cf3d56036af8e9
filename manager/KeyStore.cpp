/*
 * Keeps one connection key per server: the last stored key is held in memory, and while
 * persistent() allows it each key is also read from, written to or deleted from the system
 * password store through QtKeychain jobs that run to their end before the call returns. Keychain
 * errors other than a missing entry clear keychainWorks_, and whereKept tells the user which of
 * the two places holds the key.
 */
#include "manager/KeyStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace lumora::manager {

namespace {

constexpr const char* kService = "Lumora kvxManager";

// Runs a keychain job to its end; the jobs report through a signal only.
void runJob(QKeychain::Job& job) {
  // Auto-delete is off because the job lives on the caller's stack; a job that deleted itself
  // after finishing would be freed twice.
  job.setAutoDelete(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  // The local loop blocks until finished fires; user input is left queued meanwhile, so clicks
  // cannot re-enter the window during the wait.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Errors that mean "there is no keychain to use", as opposed to "no entry".
bool serviceMissing(QKeychain::Error error) {
  return error != QKeychain::NoError && error != QKeychain::EntryNotFound;
}

}  // namespace

QString KeyStore::load(const QString& server) {
  // Memory answers only for the last stored server and only with a non-empty key; any other server
  // goes to the keychain.
  if (server == memoryServer_ && !memoryKey_.isEmpty()) return memoryKey_;
  if (!persistent()) return {};
  QKeychain::ReadPasswordJob job(kService);
  job.setKey(server);
  runJob(job);
  if (job.error() == QKeychain::NoError) return job.textData();
  // EntryNotFound leaves keychainWorks_ set, since a server with no saved key is normal.
  if (serviceMissing(job.error())) keychainWorks_ = false;
  return {};
}

void KeyStore::store(const QString& server, const QString& key) {
  memoryServer_ = server;
  memoryKey_ = key;
  if (!persistent()) return;
  QKeychain::WritePasswordJob job(kService);
  job.setKey(server);
  job.setTextData(key);
  runJob(job);
  // The key stays in memory even when this write fails.
  if (job.error() != QKeychain::NoError) keychainWorks_ = false;
}

void KeyStore::forget(const QString& server) {
  if (server == memoryServer_) memoryKey_.clear();
  if (!persistent()) return;
  QKeychain::DeletePasswordJob job(kService);
  job.setKey(server);
  runJob(job);
}

QString KeyStore::whereKept() const {
  if (persistent()) return "Ключ будет сохранён в системном хранилище паролей.";
  return "Системное хранилище паролей недоступно: ключ хранится только в памяти до закрытия программы.";
}

}  // namespace lumora::manager
