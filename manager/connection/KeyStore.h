#pragma once
// The administrator key of each server, kept in the system keychain through
// the lumora_keychain module beside the program. Where no keychain service
// runs (a headless machine has none) or the module is missing, the key
// lives in this object's memory for the session only; it is never written
// to a file, never put into an address and never logged.
#include <QString>

namespace lumora::manager {

class KeyStore {
 public:
  // useKeychain false keeps keys in memory only (tests, --no-keychain).
  explicit KeyStore(bool useKeychain = true) : useKeychain_(useKeychain) {}

  // The key kept for server (its address); empty when none.
  QString load(const QString& server);
  // Keeps key for server: in the keychain when one answers, else in memory.
  void store(const QString& server, const QString& key);
  void forget(const QString& server);

  // False once the keychain refused service (or was never used): keys then
  // last only as long as the program runs.
  bool persistent() const { return useKeychain_ && keychainWorks_; }
  // A sentence for the administrator about where the key is kept.
  QString whereKept() const;

 private:
  bool useKeychain_;
  bool keychainWorks_ = true;
  QString memoryServer_, memoryKey_;
};

}  // namespace lumora::manager
