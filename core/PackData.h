#pragma once
// The container of several files (".packbase", ".packtest"): a count, a
// content type, then name and data blocks, every size a 32-bit LE count and
// every text UTF-16LE. Entry names keep '\' as their folder separator.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct TFileData {
  std::string name;         // full path of a listed file
  std::uint32_t size = 0;   // its size when listed
};

struct TPackData {
  std::vector<TFileData> files;  // paths to pack, in order
  std::string rootPath;          // prefix removed from every name
  std::iostream* Stream = nullptr;  // set by the caller, never owned

  void setStream(std::iostream* aStream) { Stream = aStream; }
  bool clear();
  bool addFile(const std::string& fileName);
  bool addFiles(const std::vector<std::string>& lines, const std::string& aRootPath);

  void putSize(std::uint32_t size);
  // False when fewer than 4 bytes remain.
  bool getSize(std::uint32_t& size);
  void putString(const std::string& s);
  // False for an odd count or a count larger than what remains.
  bool getString(std::string& s);
  void putStream(const std::string& bytes);
  bool getStream(std::string& bytes);

  bool pack(const std::string& contentType);
  // toPath ends with a folder separator; names are turned into platform paths.
  bool unpack(const std::string& toPath);
  bool seek(std::int32_t position);
};
