#pragma once
// The system keychain behind a loadable module (lumora_keychain beside the
// program), so that the program starts, and its command-line export runs,
// without the keychain library loaded or even installed. KeyStore loads the
// module on its first use; these are the module's entry points.
#include <QString>

namespace lumora::manager {

// What a keychain call came to.
enum class KeychainStatus : int { Ok = 0, NotFound = 1, NoService = 2 };

using KeychainRead = int (*)(const QString& service, const QString& key, QString& value);
using KeychainWrite = int (*)(const QString& service, const QString& key, const QString& value);
using KeychainDelete = int (*)(const QString& service, const QString& key);

inline constexpr const char* kKeychainModule = "lumora_keychain";
inline constexpr const char* kKeychainRead = "lumoraKeychainRead";
inline constexpr const char* kKeychainWrite = "lumoraKeychainWrite";
inline constexpr const char* kKeychainDelete = "lumoraKeychainDelete";

}  // namespace lumora::manager
