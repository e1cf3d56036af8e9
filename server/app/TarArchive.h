#pragma once
// A gzip-compressed tar archive (POSIX ustar, with pax headers for long
// names), the form of a server backup: any tar on any system lists and
// unpacks it. Only regular files and folders are written or read back.
#include <cstdint>
#include <functional>
#include <string>

struct gzFile_s;

class TarWriter {
 public:
  TarWriter() = default;
  ~TarWriter();
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  // Creates (truncates) file, readable by its owner only: a backup holds
  // pupils' names and results.
  bool open(const std::string& file, std::string& error);
  // name is relative with "/" separators; bytes are the file's contents.
  bool addFile(const std::string& name, const std::string& bytes, std::int64_t mtime, std::string& error);
  // Streams a file from disk. False with error set when it cannot be read;
  // vanished is set (and nothing written) when it is gone meanwhile.
  bool addFileFrom(const std::string& name, const std::string& path, bool& vanished, std::string& error);
  bool addFolder(const std::string& name, std::int64_t mtime, std::string& error);
  // Writes the end-of-archive blocks and closes; false when anything failed.
  bool close(std::string& error);

 private:
  bool header(const std::string& name, char type, std::uint64_t size, std::int64_t mtime, std::string& error);
  bool write(const void* data, std::size_t size, std::string& error);
  bool pad(std::uint64_t size, std::string& error);

  gzFile_s* gz_ = nullptr;
};

// One entry as read: the name as stored, a folder or a regular file.
struct TarEntry {
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

// Reads the archive entry by entry. For a file, sink receives its contents
// in pieces (sink returns false to stop with error set). Entries of any
// other kind (links, devices) fail the read: a backup never holds them.
// False with error set on a damaged or truncated archive.
bool ReadTarArchive(const std::string& file,
                    const std::function<bool(const TarEntry&, std::string& error)>& begin,
                    const std::function<bool(const char* data, std::size_t size, std::string& error)>& sink,
                    std::string& error);
