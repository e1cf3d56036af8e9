/*
 * Keeps administrator keys per server address in the system keychain when the keychain module
 * loads, and always in a one-entry memory slot. The module is looked up once beside the program
 * and its three entry points cached; a missing module, or a keychain that cannot serve, turns
 * keychainWorks_ off, after which persistent() is false and only memory is used.
 */
#include "manager/connection/KeyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include "manager/connection/KeychainModule.h"

namespace lumora::manager {

namespace {

constexpr const char* kService = "Lumora kvxManager";

// The keychain module's entry points, loaded once from beside the program;
// all null when the module or the keychain library under it is missing.
struct Keychain {
  KeychainRead read = nullptr;
  KeychainWrite write = nullptr;
  KeychainDelete remove = nullptr;
  bool loaded() const { return read && write && remove; }
};

const Keychain& keychain() {
  // Built on the first call only; a module that fails to load is not retried in this run.
  static const Keychain loaded = [] {
    Keychain k;
    QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(kKeychainModule));
    if (!module.load()) return k;
    k.read = reinterpret_cast<KeychainRead>(module.resolve(kKeychainRead));
    k.write = reinterpret_cast<KeychainWrite>(module.resolve(kKeychainWrite));
    k.remove = reinterpret_cast<KeychainDelete>(module.resolve(kKeychainDelete));
    return k;
  }();
  return loaded;
}

}  // namespace

QString KeyStore::load(const QString& server) {
  // The memory slot wins: a key stored this session is returned even when the keychain holds
  // another.
  if (server == memoryServer_ && !memoryKey_.isEmpty()) return memoryKey_;
  if (!persistent()) return {};
  if (!keychain().loaded()) {
    keychainWorks_ = false;
    return {};
  }
  QString key;
  const auto status = static_cast<KeychainStatus>(keychain().read(kService, server, key));
  if (status == KeychainStatus::Ok) return key;
  // NotFound leaves the keychain in use; only a service failure stops later calls to it.
  if (status == KeychainStatus::NoService) keychainWorks_ = false;
  return {};
}

void KeyStore::store(const QString& server, const QString& key) {
  // Memory is written first, so the key is usable this session even if the keychain write fails.
  memoryServer_ = server;
  memoryKey_ = key;
  if (!persistent()) return;
  if (!keychain().loaded() ||
      static_cast<KeychainStatus>(keychain().write(kService, server, key)) != KeychainStatus::Ok)
    keychainWorks_ = false;
}

void KeyStore::forget(const QString& server) {
  if (server == memoryServer_) memoryKey_.clear();
  if (!persistent() || !keychain().loaded()) return;
  keychain().remove(kService, server);
}

QString KeyStore::whereKept() const {
  if (persistent() && keychain().loaded()) return "Ключ будет сохранён в системном хранилище паролей.";
  return "Системное хранилище паролей недоступно: ключ хранится только в памяти до закрытия программы.";
}

}  // namespace lumora::manager
