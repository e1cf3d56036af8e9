/*
 * Reads, tests, makes and atomically writes files beneath a root folder. elementsOf splits the
 * path, and openParent opens each element relative to the folder before it, with O_NOFOLLOW, so no
 * symbolic link inside the tree is followed. The public functions then act on the last element
 * through the *at calls, and Fd closes every descriptor on scope exit.
 */
#include "server/access/FilesBeneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

namespace beneath {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// "a/b" gives {"a","b"}. "", "/a", "a/", "a//b", "./a" and "a/.." give nothing, as each has an
// empty, "." or ".." element.
std::optional<std::vector<std::string>> elementsOf(std::string_view relative) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= relative.size()) {
    std::size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view e = relative.substr(pos, end - pos);
    if (e.empty() || e == "." || e == "..") return std::nullopt;
    out.emplace_back(e);
    pos = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder that holds the last element, with the elements before it
// opened one by one as real folders; made when create is set.
Fd openParent(const std::string& root, const std::vector<std::string>& elements, bool create) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Each step replaces dir with the next folder opened relative to it. A failed open leaves dir
  // not ok, which ends the loop and is what gets returned.
  for (std::size_t i = 0; dir.ok() && i + 1 < elements.size(); ++i) {
    const char* name = elements[i].c_str();
    // EEXIST is accepted, because the following openat with O_DIRECTORY | O_NOFOLLOW decides
    // whether the existing name is a real folder.
    if (create && ::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST) return Fd();
    dir = Fd(::openat(dir.get(), name, kFolderFlags));
  }
  return dir;
}

Fd openFile(const std::string& root, std::string_view relative) {
  const auto elements = elementsOf(relative);
  if (!elements) return Fd();
  Fd dir = openParent(root, *elements, false);
  if (!dir.ok()) return Fd();
  // Non-blocking, so that a pipe put in the file's place cannot hold the thread.
  Fd file(::openat(dir.get(), elements->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // Only a regular file is returned; a folder, device or pipe at the name gives an empty Fd.
  if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  return file;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool ReadFile(const std::string& root, std::string_view relative, std::string& bytes) {
  Fd file = openFile(root, relative);
  if (!file.ok()) return false;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return false;
  std::string out;
  // The size only presizes the buffer. Reading goes on until read returns 0.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  bytes = std::move(out);
  return true;
}

bool IsFile(const std::string& root, std::string_view relative) { return openFile(root, relative).ok(); }

bool MakeFolder(const std::string& root, std::string_view relative) {
  const auto elements = elementsOf(relative);
  if (!elements) return false;
  Fd dir = openParent(root, *elements, false);
  if (!dir.ok()) return false;
  const char* name = elements->back().c_str();
  if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // The existing name must itself be a folder, not a link to one.
  return ::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool WriteFile(const std::string& root, std::string_view relative, std::string_view bytes, bool syncToDisk) {
  static std::atomic<unsigned> counter{0};
  const auto elements = elementsOf(relative);
  if (!elements) return false;
  Fd dir = openParent(root, *elements, true);
  if (!dir.ok()) return false;
  const std::string& name = elements->back();
  std::string tmp;
  Fd file;
  // O_EXCL: a name taken by anything, a planted link included, is skipped.
  for (int attempt = 0; attempt < 100 && !file.ok(); ++attempt) {
    // The dot prefix, process id and shared counter give concurrent writers in one or several
    // processes different names. Up to 100 taken names are tried.
    tmp = "." + name + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    file = Fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.ok() && errno != EEXIST) return false;
  }
  if (!file.ok()) return false;
  bool ok = writeAll(file.get(), bytes) && (!syncToDisk || ::fsync(file.get()) == 0);
  // A failed close fails the write too.
  ok = ::close(file.release()) == 0 && ok;
  // renameat replaces whatever stands at the name, a link too, and follows
  // nothing.
  if (ok) ok = ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return false;
  }
  // Syncing the folder makes the rename durable; its result is not checked.
  if (syncToDisk) ::fsync(dir.get());
  return true;
}

}  // namespace beneath
