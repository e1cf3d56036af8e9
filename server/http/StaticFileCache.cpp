#include "server/http/StaticFileCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Identity is the cache's private type; it is named here through the call.
template <class Identity>
Identity IdentityOf(const struct stat& st) {
  Identity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modifiedSec = st.st_mtim.tv_sec;
  id.modifiedNsec = st.st_mtim.tv_nsec;
  id.changedSec = st.st_ctim.tv_sec;
  id.changedNsec = st.st_ctim.tv_nsec;
  return id;
}

}  // namespace

StaticFileCache::Bytes StaticFileCache::find(const std::string& key, const std::string& path) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return {};
    entry = it->second;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IdentityOf<Identity>(st) == entry.identity)
    return entry.bytes;
  drop(key, entry.bytes);
  return {};
}

StaticFileCache::Bytes StaticFileCache::load(const std::string& key, const std::string& path) {
  // Non-blocking, so that something other than a file put in its place
  // (a pipe) cannot hold the thread; a regular file reads as usual.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return {};
  struct stat before {};
  if (::fstat(file.fd, &before) != 0 || !S_ISREG(before.st_mode)) return {};
  if (static_cast<std::uint64_t>(before.st_size) > limits_.maxFileBytes) return {};

  std::string bytes(static_cast<std::size_t>(before.st_size) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  struct stat after {};
  // Only a file that stood still while it was read is kept; one being
  // written is sent as read and read again next time.
  bool steady = ::fstat(file.fd, &after) == 0 && got == static_cast<std::size_t>(before.st_size) &&
                IdentityOf<Identity>(before) == IdentityOf<Identity>(after);
  bytes.resize(got);
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  if (!steady) return shared;

  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  std::size_t replaced = it == entries_.end() ? 0 : it->second.bytes->size();
  if (total_ - replaced + shared->size() > limits_.maxTotalBytes) return shared;
  total_ = total_ - replaced + shared->size();
  entries_.insert_or_assign(key, Entry{IdentityOf<Identity>(before), shared});
  return shared;
}

void StaticFileCache::drop(const std::string& key, const Bytes& stale) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // Another thread may have read the file again meanwhile; that entry stays.
  if (it == entries_.end() || it->second.bytes != stale) return;
  total_ -= it->second.bytes->size();
  entries_.erase(it);
}

std::size_t StaticFileCache::totalBytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}
