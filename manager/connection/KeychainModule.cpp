// The loadable keychain module: QtKeychain's jobs run to their end, one at
// a time, and only their outcome crosses back.
#include "manager/connection/KeychainModule.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

using lumora::manager::KeychainStatus;

// The jobs report through a signal only.
int run(QKeychain::Job& job) {
  job.setAutoDelete(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  switch (job.error()) {
    case QKeychain::NoError: return static_cast<int>(KeychainStatus::Ok);
    case QKeychain::EntryNotFound: return static_cast<int>(KeychainStatus::NotFound);
    default: return static_cast<int>(KeychainStatus::NoService);
  }
}

}  // namespace

extern "C" {

Q_DECL_EXPORT int lumoraKeychainRead(const QString& service, const QString& key, QString& value) {
  QKeychain::ReadPasswordJob job(service);
  job.setKey(key);
  const int status = run(job);
  if (status == static_cast<int>(KeychainStatus::Ok)) value = job.textData();
  return status;
}

Q_DECL_EXPORT int lumoraKeychainWrite(const QString& service, const QString& key, const QString& value) {
  QKeychain::WritePasswordJob job(service);
  job.setKey(key);
  job.setTextData(value);
  return run(job);
}

Q_DECL_EXPORT int lumoraKeychainDelete(const QString& service, const QString& key) {
  QKeychain::DeletePasswordJob job(service);
  job.setKey(key);
  return run(job);
}

}  // extern "C"
