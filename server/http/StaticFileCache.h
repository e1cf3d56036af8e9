#pragma once
// The browser client's small files, kept in memory so that a request for one
// needs neither an open nor a read, and can be answered on the I/O thread.
//
// An entry is used only while the file the request names is still the one
// that was read: one stat per use (links followed) must show the same
// device, inode, size, modification and change times. An edited, replaced
// or deleted file, or a link re-pointed to another file, is therefore never
// served from memory; its entry is dropped and the caller reads the disk
// again, checking the path afresh. Entries are only ever made from a path
// the caller has already checked to lie inside the served folder.
//
// Bounded: a file above the per-file limit is not read into memory at all
// (the caller streams it from disk), and once the total is reached further
// files are read for their request but not kept.
//
// A text file is also kept gzip-compressed, made once when it is read, for
// browsers that accept it; each entry carries the validators (ETag and
// modification time) that let a browser ask whether its copy is current.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class StaticFileCache {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  struct File {
    std::string bytes;    // as on disk
    std::string gzip;     // compressed; empty when not worth it
    std::string etag;     // quoted, for the bytes as on disk
    std::int64_t modified = 0;  // seconds since 1970 (UTC)
  };
  using FilePtr = std::shared_ptr<const File>;

  struct Limits {
    std::size_t maxFileBytes = 1024 * 1024;
    std::size_t maxTotalBytes = 64 * 1024 * 1024;
  };

  StaticFileCache() = default;
  explicit StaticFileCache(Limits limits) : limits_(limits) {}
  StaticFileCache(const StaticFileCache&) = delete;
  StaticFileCache& operator=(const StaticFileCache&) = delete;

  // The bytes kept under key while the file at path is unchanged; null when
  // there is no entry or it is stale (a stale entry is dropped).
  Bytes find(const std::string& key, const std::string& path);

  // Reads the regular file at path and keeps its bytes under key when they
  // fit. Null when the file cannot be read as a regular file or is larger
  // than the per-file limit.
  Bytes load(const std::string& key, const std::string& path);

  // The same, with the compressed form and the validators. compress asks
  // for the compressed form when the file is read.
  FilePtr findFile(const std::string& key, const std::string& path);
  FilePtr loadFile(const std::string& key, const std::string& path, bool compress);

  std::size_t totalBytes() const;

  // A file made in memory rather than read (a page filled in by the
  // server): its compressed form when asked for, and a tag from its bytes.
  static FilePtr MakeFile(std::string bytes, std::int64_t modified, bool compress);

 private:
  // What tells one version of a file from another.
  struct Identity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    Identity identity;
    FilePtr file;
  };

  void drop(const std::string& key, const FilePtr& stale);
  static std::size_t SizeOf(const File& file);

  Limits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t total_ = 0;
};
