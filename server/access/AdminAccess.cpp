// The administrator access check and the keeping of the key's digest.
#include "server/access/AdminAccess.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "server/access/IniFile.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kIterations = 250000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kMinKeyLength = 8;
// Right keys remembered per process, so that an administrator's requests
// cost one slow derivation, not one each. Only right keys enter, and the one
// used longest ago leaves first, so wrong keys never push a right one out.
constexpr std::size_t kVerifiedCapacity = 64;
// How often server.ini is looked at for a key changed by another process.
constexpr auto kKeyRecheck = std::chrono::seconds(2);

std::atomic<std::uint64_t> derivations{0};

using Bytes = std::vector<unsigned char>;

struct KeyDigest {
  std::string salt;        // hexadecimal, as stored
  std::string hash;        // hexadecimal, as stored
  std::string iterations;  // decimal, as stored
};

std::string toHex(const unsigned char* data, std::size_t size) { return lumora::HexEncode(data, size, false); }

std::optional<Bytes> fromHex(std::string_view hex) {
  Bytes out;
  if (!lumora::HexDecode(hex, out)) return std::nullopt;
  return out;
}

bool derive(std::string_view key, const Bytes& salt, int iterations, Bytes& out) {
  ++derivations;
  out.assign(kHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()), salt.data(), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return toHex(digest, size);
}

std::string folderKey(const std::string& dir) {
  std::string s = fs::path(dir).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

KeyDigest digestIn(const std::map<std::string, std::string>& ini) {
  const auto value = [&ini](const char* key) {
    auto it = ini.find(key);
    return it == ini.end() ? std::string() : it->second;
  };
  return {value("admin/key_salt"), value("admin/key_hash"), value("admin/key_iterations")};
}

// The key digest in a program folder's server.ini as last seen. The file is
// looked at again at most every kKeyRecheck and read only when it changed, so
// `kvxServer --set-admin-key` reaches a running server within seconds.
struct KeyFileWatch {
  std::chrono::steady_clock::time_point checked{};
  bool everChecked = false;
  fs::file_time_type mtime{};
  std::uintmax_t size = 0;
  std::optional<KeyDigest> digest;  // unset while no file was read
};

std::mutex& watchMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, KeyFileWatch>& watches() {
  static std::map<std::string, KeyFileWatch> w;
  return w;
}

void lookAtKeyFile(const std::string& programDir, KeyFileWatch& watch, std::chrono::steady_clock::time_point now) {
  watch.everChecked = true;
  watch.checked = now;
  const fs::path path = fs::path(programDir) / "server.ini";
  std::error_code ec;
  const auto mtime = fs::last_write_time(path, ec);
  if (ec) return;
  const auto size = fs::file_size(path, ec);
  if (ec || (watch.digest && mtime == watch.mtime && size == watch.size)) return;
  std::map<std::string, std::string> ini;
  if (!ReadIniFile(path.string(), ini)) return;
  watch.digest = digestIn(ini);
  watch.mtime = mtime;
  watch.size = size;
}

// server.ini as it is now wins over the settings read at start.
KeyDigest configuredDigest(const ServerContext& ctx) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(watchMutex());
    KeyFileWatch& watch = watches()[folderKey(ctx.programDir)];
    if (!watch.everChecked || now - watch.checked >= kKeyRecheck) lookAtKeyFile(ctx.programDir, watch, now);
    if (watch.digest) return *watch.digest;
  }
  return digestIn(ctx.settings.ini);
}

// Right keys, most recently used at the front.
struct VerifiedKeys {
  std::mutex mutex;
  std::list<std::string> order;
  std::unordered_map<std::string, std::list<std::string>::iterator> index;

  bool contains(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = index.find(key);
    if (it == index.end()) return false;
    order.splice(order.begin(), order, it->second);
    return true;
  }
  void add(const std::string& key) {
    std::lock_guard lock(mutex);
    if (index.count(key)) return;
    order.push_front(key);
    index[key] = order.begin();
    while (order.size() > kVerifiedCapacity) {
      index.erase(order.back());
      order.pop_back();
    }
  }
};

VerifiedKeys& verified() {
  static VerifiedKeys v;
  return v;
}

// Leaves the derivation gate however the check ends.
class GatePass {
 public:
  GatePass(DerivationGate& gate, const std::string& address) : gate_(gate), address_(address) {
    entered_ = gate_.tryEnter(address_);
  }
  ~GatePass() {
    if (entered_) gate_.leave(address_);
  }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  bool entered() const { return entered_; }

 private:
  DerivationGate& gate_;
  const std::string& address_;
  bool entered_ = false;
};

AdminCheck keyMatches(const ServerContext& ctx, const std::string& address, const KeyDigest& stored,
                      std::string_view presented) {
  const auto salt = fromHex(stored.salt);
  const auto hash = fromHex(stored.hash);
  std::int32_t iterations = 0;
  // A damaged digest lets no key in.
  if (!salt || !hash || salt->size() < kSaltBytes || hash->size() != kHashBytes ||
      !lumora::ParseInt32(stored.iterations, iterations) || iterations < 1 || iterations > 10'000'000)
    return AdminCheck::Denied;

  AccessGuards* guards = ctx.guards.get();
  const std::string addressKey = AddressKey(address);
  // An address waiting out its wrong keys is refused before anything else,
  // so that it cannot even try a key against the remembered right ones.
  if (guards && guards->adminAddresses.retryAfter(addressKey).count() > 0) return AdminCheck::Throttled;

  const std::string cacheKey =
      sha256Hex(std::string(presented)) + "|" + stored.salt + "|" + stored.hash + "|" + stored.iterations;
  if (verified().contains(cacheKey)) return AdminCheck::Allowed;

  std::optional<GatePass> pass;
  if (guards) {
    pass.emplace(guards->derivations, addressKey);
    if (!pass->entered()) return AdminCheck::Throttled;
  }
  Bytes derived;
  const bool ok = derive(presented, *salt, iterations, derived) &&
                  CRYPTO_memcmp(derived.data(), hash->data(), kHashBytes) == 0;
  if (ok) {
    verified().add(cacheKey);
    if (guards) guards->adminAddresses.succeeded(addressKey);
    return AdminCheck::Allowed;
  }
  if (guards) guards->adminAddresses.failed(addressKey);
  return AdminCheck::Denied;
}

bool loopbackTrusted(const ServerContext& ctx) {
  const std::string v = lumora::AsciiLower(lumora::Trim(ctx.settings.value("admin/trust_loopback", "1")));
  return !(v == "0" || v == "false" || v == "no" || v == "off");
}

bool isKeyLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string name = lumora::Trim(line.substr(0, eq));
  return name == "key_salt" || name == "key_hash" || name == "key_iterations";
}

// The file with the key entries of every [admin] section replaced by lines;
// a missing section is added at the end.
std::string rewriteIni(std::string_view text, const std::vector<std::string>& lines) {
  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out;
  bool inAdmin = false;
  bool written = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, next - pos);
    pos = next;
    const std::string trimmed = lumora::Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
      inAdmin = lumora::Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2)) == "admin";
      if (!out.empty() && out.back() != '\n') out += eol;
      out.append(line);
      if (inAdmin && !written) {
        if (out.back() != '\n') out += eol;
        for (const auto& l : lines) out += l + eol;
        written = true;
      }
      continue;
    }
    if (inAdmin && isKeyLine(trimmed)) continue;
    out.append(line);
  }
  if (!written) {
    if (!out.empty() && out.back() != '\n') out += eol;
    out += "[admin]" + eol;
    for (const auto& l : lines) out += l + eol;
  }
  return out;
}

}  // namespace

AdminCheck CheckAdminAccess(const ServerContext& ctx, const HttpRequest& request) {
  if (request.remoteIsLoopback && loopbackTrusted(ctx)) return AdminCheck::Allowed;
  std::string presented = request.header(kAdminKeyHeader);
  if (presented.empty()) presented = request.param(kAdminKeyParam);
  if (presented.empty()) return AdminCheck::Denied;
  const KeyDigest stored = configuredDigest(ctx);
  if (stored.hash.empty()) return AdminCheck::Denied;  // no key: only the server's own machine
  return keyMatches(ctx, request.remoteAddress, stored, presented);
}

bool AdminAllowed(const ServerContext& ctx, const HttpRequest& request) {
  return CheckAdminAccess(ctx, request) == AdminCheck::Allowed;
}

std::uint64_t AdminKeyDerivations() { return derivations.load(); }

void DenyAdminAccess(HttpReply& reply) {
  reply.status = 403;
  reply.streamBytes.reset();
  reply.streamFile.clear();
  reply.cacheControl.clear();
  reply.setText(std::string(kAccessDenied), "text/plain; charset=utf-8");
}

EndpointHandler RequireAdmin(EndpointHandler handler) {
  return [handler = std::move(handler)](ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
    switch (CheckAdminAccess(ctx, request)) {
      case AdminCheck::Allowed:
        break;
      case AdminCheck::Throttled: {
        DenyAdminAccess(reply);
        reply.status = 429;
        reply.setText(std::string(kTooManyKeys));
        // How long the address waits, so that the administrator is told.
        const auto wait = ctx.guards ? ctx.guards->adminAddresses.retryAfter(AddressKey(request.remoteAddress))
                                     : std::chrono::milliseconds(0);
        reply.headers.emplace_back("Retry-After", std::to_string(RetrySeconds(wait)));
        return;
      }
      case AdminCheck::Denied:
        DenyAdminAccess(reply);
        return;
    }
    handler(ctx, request, reply);
  };
}

bool IsAdminOnlyPath(std::string_view normalisedPath) {
  std::size_t pos = 0;
  while (pos <= normalisedPath.size()) {
    std::size_t end = normalisedPath.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = normalisedPath.size();
    std::string element(normalisedPath.substr(pos, end - pos));
    pos = end + 1;
    // Windows ignores trailing dots and blanks: "reports." is "reports".
    while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.pop_back();
    if (element.empty()) continue;
    // Only the first real element decides; a file system without letter
    // case would serve "Reports" from the same folder.
    const std::string folder = lumora::AsciiLower(element);
    if (end >= normalisedPath.size()) return false;
    if (folder == "reports") return true;
    // A pupil's page is public under its unguessable name only; pages named
    // by the bare session number, left by earlier versions, and anything
    // else in the folder stay with the administrator.
    return folder == "results" && !IsPupilResultName(normalisedPath.substr(end + 1));
  }
  return false;
}

bool IsPupilResultName(std::string_view name) {
  constexpr std::string_view kExt = ".html";
  constexpr std::size_t kTokenChars = 32;
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  if (name.size() != dash + 1 + kTokenChars + kExt.size() || name.substr(name.size() - kExt.size()) != kExt)
    return false;
  for (char c : name.substr(dash + 1, kTokenChars))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool SetAdminKey(const std::string& programDir, const std::string& key, std::string& error) {
  error.clear();
  if (key.size() < kMinKeyLength) {
    error = "Ключ администратора должен содержать не менее 8 символов";
    return false;
  }
  Bytes salt(kSaltBytes);
  Bytes hash;
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !derive(key, salt, kIterations, hash)) {
    error = "Не удалось вычислить ключ администратора";
    return false;
  }
  const KeyDigest digest{toHex(salt.data(), salt.size()), toHex(hash.data(), hash.size()),
                         std::to_string(kIterations)};

  // A packaged server keeps server.ini in /etc with a link to it in the
  // program folder: the file is replaced where it lies, and the link stays.
  fs::path iniPath = fs::path(programDir) / "server.ini";
  std::error_code linkEc;
  if (fs::is_symlink(iniPath, linkEc)) iniPath = fs::weakly_canonical(iniPath, linkEc);
  const std::string path = iniPath.string();
  std::string text;
  if (!lumora::ReadWholeFile(path, text)) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
      error = "Не удалось прочитать " + path;
      return false;
    }
    text.clear();
  }
  const std::string bom = lumora::StartsWith(text, lumora::kUtf8Bom) ? std::string(lumora::kUtf8Bom) : "";
  const std::string body = rewriteIni(std::string_view(text).substr(bom.size()),
                                      {"key_salt=" + digest.salt, "key_hash=" + digest.hash,
                                       "key_iterations=" + digest.iterations});
#ifndef _WIN32
  struct stat before {};
  const bool existed = ::stat(path.c_str(), &before) == 0;
#endif
  if (!lumora::WriteFileAtomic(path, bom + body, true)) {
    error = "Не удалось записать " + path;
    return false;
  }
#ifndef _WIN32
  // The new file keeps the old one's owner and mode: a packaged server.ini
  // is readable by the service's group only.
  if (existed) {
    if (::chown(path.c_str(), before.st_uid, before.st_gid) != 0) {
      // Not the owner (not run as root): the file stays the writer's own.
    }
    if (::chmod(path.c_str(), before.st_mode & 07777) != 0) {
      // A file of another owner keeps the mode the writer gave it.
    }
  }
#endif
  // This process's server takes the new key at once, without waiting for
  // its next look at the file.
  std::lock_guard lock(watchMutex());
  lookAtKeyFile(programDir, watches()[folderKey(programDir)], std::chrono::steady_clock::now());
  return true;
}
