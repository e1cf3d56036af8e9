#include "server/http/StaticFileCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstdio>

#include "core/Md5.h"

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

// The gzip form of bytes, or empty when zlib fails.
std::string Gzip(const std::string& bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

template <class Identity>
std::string EtagOf(const Identity& id) {
  char text[80];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx%09llx\"", static_cast<unsigned long long>(id.inode),
                static_cast<unsigned long long>(id.size), static_cast<unsigned long long>(id.modifiedSec),
                static_cast<unsigned long long>(id.modifiedNsec));
  return text;
}

}  // namespace

StaticFileCache::Bytes StaticFileCache::find(const std::string& key, const std::string& path) {
  FilePtr file = findFile(key, path);
  return file ? Bytes(file, &file->bytes) : Bytes();
}

StaticFileCache::Bytes StaticFileCache::load(const std::string& key, const std::string& path) {
  FilePtr file = loadFile(key, path, false);
  return file ? Bytes(file, &file->bytes) : Bytes();
}

StaticFileCache::FilePtr StaticFileCache::findFile(const std::string& key, const std::string& path) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return {};
    entry = it->second;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IdentityOf<Identity>(st) == entry.identity)
    return entry.file;
  drop(key, entry.file);
  return {};
}

StaticFileCache::FilePtr StaticFileCache::loadFile(const std::string& key, const std::string& path,
                                                   bool compress) {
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
  auto made = std::make_shared<File>();
  made->bytes = std::move(bytes);
  // Compressed once here, so that no request pays for it again.
  if (compress && steady) {
    std::string packed = Gzip(made->bytes);
    if (!packed.empty() && packed.size() < made->bytes.size()) made->gzip = std::move(packed);
  }
  // A file that changed while it was read has no validators: its copy
  // cannot be vouched for.
  if (steady) {
    made->etag = EtagOf(IdentityOf<Identity>(before));
    made->modified = before.st_mtim.tv_sec;
  }
  FilePtr shared = std::move(made);
  if (!steady) return shared;

  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  std::size_t replaced = it == entries_.end() ? 0 : SizeOf(*it->second.file);
  if (total_ - replaced + SizeOf(*shared) > limits_.maxTotalBytes) return shared;
  total_ = total_ - replaced + SizeOf(*shared);
  entries_.insert_or_assign(key, Entry{IdentityOf<Identity>(before), shared});
  return shared;
}

void StaticFileCache::drop(const std::string& key, const FilePtr& stale) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // Another thread may have read the file again meanwhile; that entry stays.
  if (it == entries_.end() || it->second.file != stale) return;
  total_ -= SizeOf(*it->second.file);
  entries_.erase(it);
}

StaticFileCache::FilePtr StaticFileCache::MakeFile(std::string bytes, std::int64_t modified, bool compress) {
  auto made = std::make_shared<File>();
  made->bytes = std::move(bytes);
  if (compress) {
    std::string packed = Gzip(made->bytes);
    if (!packed.empty() && packed.size() < made->bytes.size()) made->gzip = std::move(packed);
  }
  made->etag = "\"" + lumora::Md5ToHex(lumora::Md5OfBuffer(made->bytes.data(), made->bytes.size())) + "\"";
  made->modified = modified;
  return made;
}

std::size_t StaticFileCache::SizeOf(const File& file) { return file.bytes.size() + file.gzip.size(); }

std::size_t StaticFileCache::totalBytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}
