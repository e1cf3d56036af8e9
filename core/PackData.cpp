/*
 * Reads and writes a container: a little-endian 32-bit entry count, a size-prefixed UTF-16LE
 * content type, then for each entry a UTF-16LE name block, a 32-bit size and the raw bytes.
 * TPackData collects file paths with addFiles, then pack writes them to Stream with names made
 * relative to rootPath. unpack checks the whole layout in a first pass and only then writes each
 * entry below the target folder. Stream must be set with setStream before any read or write;
 * getString, getStream and seek read the same blocks from wherever the stream stands.
 */
#include "core/PackData.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/FileUtils.h"
#include "core/Text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// Bytes left between the read position and the end; -1 when the stream
// cannot tell.
std::int64_t remainingBytes(std::iostream& s) {
  const std::streampos pos = s.tellg();
  // A failed tellg, as on a stream already in a failed state, makes the caller refuse the read.
  if (pos < 0) return -1;
  s.seekg(0, std::ios::end);
  const std::streampos end = s.tellg();
  s.seekg(pos);
  // The read position is restored before the result is checked, so callers continue where they
  // were.
  if (end < 0 || !s) return -1;
  return static_cast<std::int64_t>(end - pos);
}

std::int64_t streamSize(std::iostream& s) {
  const std::streampos pos = s.tellg();
  s.seekg(0, std::ios::end);
  const std::streampos end = s.tellg();
  s.seekg(pos);
  // Unlike remainingBytes, this measures from the start and does not check the saved position.
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

// Entry names keep '\' as their separator whatever the platform.
std::string toStoredName(std::string name) {
  for (char& c : name)
    if (c == '/' || c == static_cast<char>(fs::path::preferred_separator)) c = '\\';
  return name;
}

// Longest name part that every file system we run on accepts.
constexpr std::size_t kMaxNamePart = 255;
// Far above anything written ("<id>\\<digest>.emf"); keeps paths short enough.
constexpr std::size_t kMaxEntryName = 1024;

// A stored name that unpack may turn into a file below its target folder.
bool isWritableEntryName(std::string_view name) {
  if (!lumora::IsSafeRelativeName(name) || name.size() > kMaxEntryName) return false;
  const char last = name.back();
  // A trailing separator, which IsSafeRelativeName accepts, would name a folder and is refused
  // here.
  if (last == '\\' || last == '/') return false;
  std::size_t part = 0;
  for (const char c : name) {
    // part counts characters since the last separator, so a 256-character folder or file name
    // anywhere rejects the entry.
    part = (c == '\\' || c == '/') ? 0 : part + 1;
    if (part > kMaxNamePart) return false;
  }
  return true;
}

// Names with one separator, for comparing entries with each other.
std::string sameSeparators(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// True when one entry's file would have to be another entry's folder, which
// could only fail halfway through writing.
bool namesCollide(const std::vector<std::string>& names) {
  std::set<std::string> files, folders;
  for (const std::string& stored : names) {
    const std::string name = sameSeparators(stored);
    files.insert(name);
    // Every prefix ending before a separator is a folder: "a/b/c" adds "a" and "a/b". If "a/b" is
    // also an entry name, the two collide.
    for (std::size_t p = name.find('/'); p != std::string::npos; p = name.find('/', p + 1))
      folders.insert(name.substr(0, p));
  }
  for (const std::string& folder : folders)
    if (files.count(folder) != 0) return true;
  return false;
}

// Copies exactly count bytes from in to out in chunks.
bool copyBytes(std::istream& in, std::ostream& out, std::uint64_t count) {
  std::array<char, kCopyChunk> buffer;
  while (count > 0) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(count, buffer.size()));
    in.read(buffer.data(), chunk);
    // A short read means the source ended early; whatever was already copied stays in out.
    if (in.gcount() != chunk) return false;
    out.write(buffer.data(), chunk);
    if (!out) return false;
    count -= static_cast<std::uint64_t>(chunk);
  }
  return true;
}

// Where one entry's data lies in the stream, recorded by unpack's first pass.
struct EntryPlace {
  std::string name;
  std::streamoff offset = 0;  // first data byte
  std::uint32_t size = 0;
};

}  // namespace

bool TPackData::clear() {
  files.clear();
  return true;
}

bool TPackData::addFile(const std::string& fileName) {
  std::error_code ec;
  // The file is checked and its size recorded when added; pack checks it again because it may
  // change in between.
  if (!fs::is_regular_file(fileName, ec)) return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  const std::uintmax_t size = fs::file_size(fileName, ec);
  // Files larger than a 32-bit size block can hold are rejected.
  if (ec || size > std::numeric_limits<std::uint32_t>::max()) return false;
  files.push_back(TFileData{fileName, static_cast<std::uint32_t>(size)});
  return true;
}

bool TPackData::addFiles(const std::vector<std::string>& lines, const std::string& aRootPath) {
  // Earlier files are dropped, and the new root applies to every name in this list.
  clear();
  rootPath = aRootPath;
  bool all = true;
  for (const std::string& line : lines)
    if (!addFile(line)) all = false;
  return all;
}

void TPackData::putSize(std::uint32_t size) {
  // Little-endian: 0x01020304 is written as 04 03 02 01.
  const std::array<char, 4> bytes{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                                  static_cast<char>((size >> 16) & 0xFF),
                                  static_cast<char>((size >> 24) & 0xFF)};
  // Stream must already be set; pack checks it before its first putSize.
  Stream->write(bytes.data(), bytes.size());
}

bool TPackData::getSize(std::uint32_t& size) {
  if (Stream == nullptr) return false;
  std::array<unsigned char, 4> bytes{};
  Stream->read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  if (Stream->gcount() != 4) return false;
  size = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return true;
}

void TPackData::putString(const std::string& s) {
  const std::u16string units = lumora::Utf8ToUtf16(s);
  // The block size counts bytes, two per UTF-16 unit, and must fit 32 bits.
  if (units.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    throw std::length_error("text too long for a container block");
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  // The prefix is the byte count, not the unit count: "ab" writes size 4 then 61 00 62 00.
  putSize(static_cast<std::uint32_t>(bytes.size()));
  Stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool TPackData::getString(std::string& s) {
  std::uint32_t count = 0;
  if (!getSize(count)) return false;
  // An odd count is never written; refusing it keeps the reader inside the text.
  if (count % 2 != 0) return false;
  const std::int64_t left = remainingBytes(*Stream);
  // A size past the stream's end is refused before the buffer is allocated, so a corrupt size
  // cannot make it allocate up to 4 GiB.
  if (left < 0 || count > left) return false;
  std::string bytes(count, '\0');
  Stream->read(bytes.data(), count);
  if (Stream->gcount() != static_cast<std::streamsize>(count)) return false;
  std::u16string units(count / 2, u'\0');
  // Unit i is built from byte 2i (low) and byte 2i+1 (high).
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  s = lumora::Utf16ToUtf8(units);
  return true;
}

void TPackData::putStream(const std::string& bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("data too long for a container block");
  putSize(static_cast<std::uint32_t>(bytes.size()));
  Stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool TPackData::getStream(std::string& bytes) {
  bytes.clear();
  std::uint32_t count = 0;
  if (!getSize(count)) return false;
  const std::int64_t left = remainingBytes(*Stream);
  if (left < 0 || count > left) return false;
  bytes.resize(count);
  // An empty block needs no read and yields empty bytes.
  if (count == 0) return true;
  Stream->read(bytes.data(), count);
  if (Stream->gcount() != static_cast<std::streamsize>(count)) {
    // bytes is left empty on failure, as at the other early returns.
    bytes.clear();
    return false;
  }
  return true;
}

bool TPackData::pack(const std::string& contentType) {
  if (Stream == nullptr || files.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  try {
    putSize(static_cast<std::uint32_t>(files.size()));
    putString(contentType);
    // Writing stops early if the header could not be written.
    if (!*Stream) return false;
    std::size_t written = 0;
    for (const TFileData& file : files) {
      // An empty root would leave full paths as names; such entries are not packable.
      if (rootPath.empty() || file.name.find(rootPath) == std::string::npos) continue;
      std::error_code ec;
      // A file that vanished since addFile is passed over, which leaves the written count short.
      if (!fs::is_regular_file(file.name, ec)) continue;
      const std::string name = toStoredName(lumora::ReplaceAll(file.name, rootPath, ""));
      // Never write a name that a reader would have to refuse.
      if (!isWritableEntryName(name)) continue;
      std::ifstream in(file.name, std::ios::binary);
      if (!in) return false;
      const std::uintmax_t size = fs::file_size(file.name, ec);
      // The size is read again because the file may have changed since addFile recorded it.
      if (ec || size > std::numeric_limits<std::uint32_t>::max()) return false;
      putString(name);
      putSize(static_cast<std::uint32_t>(size));
      // copyBytes needs exactly size bytes, so a file that shrank after file_size fails the pack.
      if (!copyBytes(in, *Stream, size) || !*Stream) return false;
      ++written;
    }
    // Any entry passed over makes the result false.
    return written == files.size();
  } catch (const std::exception&) {
    return false;
  }
}

bool TPackData::unpack(const std::string& toPath) {
  if (Stream == nullptr) return false;
  try {
    // clear resets eof and fail bits left by earlier reads so the seek to the start can succeed.
    Stream->clear();
    Stream->seekg(0, std::ios::beg);
    if (!*Stream) return false;

    // First pass: every name and size must be sound before anything is written,
    // so a hostile or truncated container leaves the target folder untouched.
    std::uint32_t count = 0;
    std::uint32_t typeSize = 0;
    if (!getSize(count) || !getSize(typeSize)) return false;
    std::int64_t left = remainingBytes(*Stream);
    if (left < 0 || typeSize > left) return false;
    // The content type is skipped unread; only its size is checked against the stream.
    Stream->seekg(typeSize, std::ios::cur);
    std::vector<EntryPlace> entries;
    for (std::uint32_t k = 0; k < count; ++k) {
      EntryPlace entry;
      // One bad name rejects the whole container while nothing has been written yet.
      if (!getString(entry.name) || !isWritableEntryName(entry.name)) return false;
      if (!getSize(entry.size)) return false;
      left = remainingBytes(*Stream);
      if (left < 0 || entry.size > left) return false;
      // Only the data's position is kept; the bytes are read again in the second pass.
      entry.offset = Stream->tellg();
      Stream->seekg(entry.size, std::ios::cur);
      if (!*Stream) return false;
      entries.push_back(std::move(entry));
    }
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const EntryPlace& entry : entries) names.push_back(entry.name);
    // Example: entries "a" and "a\b" collide, since "a" would have to be both a file and a folder.
    if (namesCollide(names)) return false;

    const fs::path root(toPath);
    for (const EntryPlace& entry : entries) {
      const fs::path target = root / lumora::StoredNameToPath(entry.name);
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return false;
      // An existing file of the same name is overwritten.
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      if (!out) return false;
      Stream->clear();
      // Each entry is located by its saved offset rather than by reading on from the previous one.
      Stream->seekg(entry.offset);
      if (!*Stream || !copyBytes(*Stream, out, entry.size)) return false;
      out.close();
      // close flushes; a failed flush sets the stream's failbit and is caught here.
      if (!out) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Puts the reader at the start of block number position, counting size-prefixed blocks after the
// 4-byte entry count. Position 1 skips the content type and stops before the first name; because
// each entry is a name block then a size-prefixed data block, position 2 lands on the first
// entry's data size.
bool TPackData::seek(std::int32_t position) {
  if (Stream == nullptr) return false;
  Stream->clear();
  const std::int64_t size = streamSize(*Stream);
  // A stream shorter than the entry count holds no blocks.
  if (size < 4) return false;
  Stream->seekg(4, std::ios::beg);
  std::int32_t skipped = 0;
  std::uint32_t count = 0;
  // A block is skipped only while more than four bytes remain after the current position.
  while (skipped < position && static_cast<std::int64_t>(Stream->tellg()) + 4 < size) {
    if (!getSize(count)) return false;
    // A count past the end means the container holds fewer blocks.
    if (count > size - static_cast<std::int64_t>(Stream->tellg())) return false;
    Stream->seekg(count, std::ios::cur);
    ++skipped;
  }
  // Fewer blocks than asked for gives false, with the stream left wherever skipping stopped.
  return skipped == position;
}
