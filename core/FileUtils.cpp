/*
 * POSIX file helpers shared by saving, loading and packing. ReadWholeFile and WriteFileAtomic work
 * on raw descriptors. The two name functions vet and translate the "\"-separated relative names
 * stored in containers; callers check a name with IsSafeRelativeName before StoredNameToPath turns
 * it into a path.
 */
#include "core/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace lumora {

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  // Read straight into a string of the file's size: every save and every
  // base load passes through here, and a stream buffer would copy twice.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only regular files are read; a directory or device opens but yields false.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    // Reading runs until read returns 0, so a file that grew after fstat is read in full and one
    // that shrank is cut to the bytes actually got.
    if (got == out.size()) out.resize(out.size() + 4096);  // the file grew meanwhile
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  bytes = std::move(out);
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, bool syncToDisk) {
  static std::atomic<unsigned> counter{0};
  // The pid plus a per-process atomic counter keeps temporaries of concurrent writers apart,
  // across processes and threads alike.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "_" +
                          std::to_string(counter.fetch_add(1));
  // A fresh name only: something already standing there, a planted link
  // included, is neither followed nor overwritten.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    // write may accept fewer bytes than asked, so the loop resumes from where it stopped.
    if (n < 0) ok = false;
    else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (ok && syncToDisk && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  // rename replaces path in one step, so readers see either the old or the new content.
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (syncToDisk) {
    // The rename itself must reach the disk too.
    const std::string dir = fs::path(path).parent_path().string();
    // A failure to open or sync the folder is ignored; the file data was already synced.
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return true;
}

std::string StoredNameToPath(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = static_cast<char>(fs::path::preferred_separator);
  return out;
}

bool IsSafeRelativeName(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '\\' || name.front() == '/') return false;
  // Example: "C:foo" is refused by its second character.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // <= lets the part after the last separator be checked: "a\b" yields "a" and "b", "a\\b" has an
  // empty middle part and is refused, and "a\" leaves only an empty final part, which is accepted.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == ".." || part == "." || part.find('\0') != std::string_view::npos) return false;
    if (part.empty() && end != name.size()) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace lumora
