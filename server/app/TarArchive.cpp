/*
 * Writes and reads gzip-compressed tar archives in the ustar layout, with pax extended headers for
 * names that ustar cannot hold. TarWriter streams through zlib: open first, then a 512-byte header
 * per entry followed by its data and zero padding to the block boundary; close appends two zero
 * blocks before gzclose. ReadTarArchive walks the same layout block by block and verifies each
 * header's checksum. It applies a pax path record to the next entry, then hands each entry to
 * begin and its bytes in chunks to sink. Only files and folders are accepted; any other entry type
 * fails the read.
 */
#include "server/app/TarArchive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kBlock = 512;

// ustar header fields by offset and width.
struct Field {
  std::size_t offset, width;
};
// Offsets and widths follow the POSIX ustar header.
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChecksum{148, 8}, kType{156, 1}, kMagic{257, 6}, kVersion{263, 2}, kPrefix{345, 155};

void putText(std::array<char, kBlock>& block, Field f, const std::string& text) {
  // Text longer than the field is cut; untouched bytes stay zero, so a shorter text ends in NUL.
  std::memcpy(block.data() + f.offset, text.data(), std::min(text.size(), f.width));
}

// Octal, zero-padded, NUL-terminated within the field.
void putOctal(std::array<char, kBlock>& block, Field f, std::uint64_t value) {
  // width-1 digits leave the last byte zero. For example, mode 0644 in the 8-byte field becomes
  // "0000644" followed by NUL.
  std::string digits(f.width - 1, '0');
  for (std::size_t i = digits.size(); i-- > 0 && value;) {
    digits[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  putText(block, f, digits);
}

// Skips leading spaces and NULs and stops at the first non-octal character; an all-blank field
// reads as 0.
std::uint64_t readOctal(const char* p, std::size_t width) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < width && (p[i] == ' ' || p[i] == '\0')) ++i;
  for (; i < width && p[i] >= '0' && p[i] <= '7'; ++i) v = (v << 3) | static_cast<std::uint64_t>(p[i] - '0');
  return v;
}

// Counts the 8 checksum bytes as spaces, so the same sum serves when writing a header before its
// field is set and when verifying a read one. The maximum, 512 × 255 = 130560, fits six octal
// digits.
unsigned checksum(const std::array<char, kBlock>& block) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width)
               ? static_cast<unsigned>(' ')
               : static_cast<unsigned char>(block[i]);
  return sum;
}

// A pax record "LEN key=value\n", where LEN counts the whole record.
std::string paxRecord(const std::string& key, const std::string& value) {
  const std::size_t body = key.size() + value.size() + 3;  // space, '=', newline
  std::size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

}  // namespace

TarWriter::~TarWriter() {
  // Without close the archive gets no end blocks, but the gzip stream is still closed.
  if (gz_) gzclose(gz_);
}

bool TarWriter::open(const std::string& file, std::string& error) {
#ifndef _WIN32
  // Mode 0600 keeps the archive to its owner; O_TRUNC replaces an existing file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "Не удалось создать файл " + file;
    return false;
  }
  // "wb6" means write, binary, compression level 6; once gzdopen succeeds, gzclose also closes fd.
  gz_ = gzdopen(fd, "wb6");
  if (!gz_) ::close(fd);
#else
  gz_ = gzopen(file.c_str(), "wb6");
#endif
  if (!gz_) {
    error = "Не удалось создать файл " + file;
    return false;
  }
  return true;
}

bool TarWriter::write(const void* data, std::size_t size, std::string& error) {
  while (size > 0) {
    // Chunks of at most 1 MiB keep the count within gzwrite's unsigned length and int result.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20));
    if (gzwrite(gz_, data, chunk) != static_cast<int>(chunk)) {
      error = "Ошибка записи архива";
      return false;
    }
    data = static_cast<const char*>(data) + chunk;
    size -= chunk;
  }
  return true;
}

bool TarWriter::pad(std::uint64_t size, std::string& error) {
  static const char zeros[kBlock] = {};
  // For example, size 700 leaves rest 188, so 324 zeros are written; size 1024 needs none.
  const std::size_t rest = static_cast<std::size_t>(size % kBlock);
  return rest == 0 || write(zeros, kBlock - rest, error);
}

bool TarWriter::header(const std::string& name, char type, std::uint64_t size, std::int64_t mtime,
                       std::string& error) {
  if (!gz_) {
    error = "Архив не открыт";
    return false;
  }
  std::string shortName = name;
  std::string prefix;
  if (name.size() > kName.width) {
    // ustar splits at a "/" into prefix and name; anything longer, or
    // without such a split, goes into a pax header that every tar reads.
    const std::size_t slash = name.rfind('/', kPrefix.width);
    if (slash != std::string::npos && slash > 0 && name.size() - slash - 1 <= kName.width &&
        name.size() - slash - 1 > 0) {
      prefix = name.substr(0, slash);
      shortName = name.substr(slash + 1);
    } else {
      const std::string pax = paxRecord("path", name);
      // The pax entry's own name, "PaxHeaders/" plus 60 characters, is 71 long, so this recursion
      // never reaches the long-name branch again.
      if (!header("PaxHeaders/" + name.substr(name.size() - 60), 'x', pax.size(), mtime, error) ||
          !write(pax.data(), pax.size(), error) || !pad(pax.size(), error))
        return false;
      // Readers without pax support see the last 100 characters of the name.
      shortName = name.substr(name.size() - kName.width);
    }
  }
  std::array<char, kBlock> block{};
  putText(block, kName, shortName);
  putOctal(block, kMode, type == '5' ? 0755 : 0644);
  putOctal(block, kUid, 0);
  putOctal(block, kGid, 0);
  putOctal(block, kSize, size);
  // A negative mtime is stored as 0.
  putOctal(block, kMtime, static_cast<std::uint64_t>(std::max<std::int64_t>(mtime, 0)));
  block[kType.offset] = type;
  putText(block, kMagic, std::string("ustar\0", 6));
  putText(block, kVersion, "00");
  putText(block, kPrefix, prefix);
  char sum[8];
  // The sum is computed while the checksum field is still zero and counted as spaces.
  std::snprintf(sum, sizeof sum, "%06o", checksum(block));
  std::memcpy(block.data() + kChecksum.offset, sum, 7);  // six digits, NUL, and the space already there
  block[kChecksum.offset + 7] = ' ';
  return write(block.data(), kBlock, error);
}

bool TarWriter::addFile(const std::string& name, const std::string& bytes, std::int64_t mtime, std::string& error) {
  return header(name, '0', bytes.size(), mtime, error) && write(bytes.data(), bytes.size(), error) &&
         pad(bytes.size(), error);
}

bool TarWriter::addFileFrom(const std::string& name, const std::string& path, bool& vanished, std::string& error) {
  // A file deleted between listing and reading yields true with vanished set, so the caller can
  // skip it without failing.
  vanished = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    vanished = !std::filesystem::exists(path, ec);
    if (vanished) return true;
    error = "Не удалось прочитать " + path;
    return false;
  }
  // Files of pupils' work are replaced by renaming, so the open file is one
  // whole version whatever happens to the name meanwhile.
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  // An unreadable modification time is stored as 0.
  const std::int64_t mtime =
      ec ? 0
         : std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(time).time_since_epoch())
               .count();
  // The header promises size bytes, so a read that ends early fails the whole archive.
  if (!header(name, '0', size, mtime, error)) return false;
  std::vector<char> buffer(1 << 16);
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (!in.read(buffer.data(), static_cast<std::streamsize>(chunk))) {
      error = "Не удалось прочитать " + path;
      return false;
    }
    if (!write(buffer.data(), chunk, error)) return false;
    left -= chunk;
  }
  return pad(size, error);
}

bool TarWriter::addFolder(const std::string& name, std::int64_t mtime, std::string& error) {
  // A folder name gets a trailing slash, type '5' and size 0.
  return header(name.empty() || name.back() == '/' ? name : name + "/", '5', 0, mtime, error);
}

bool TarWriter::close(std::string& error) {
  // With nothing open, any error already reported makes close fail.
  if (!gz_) return error.empty();
  static const char zeros[2 * kBlock] = {};
  bool ok = write(zeros, sizeof zeros, error);
  // gzclose flushes the compressed tail, so its failure is a write failure too; an earlier write
  // error is kept, not overwritten.
  if (gzclose(gz_) != Z_OK && ok) {
    error = "Ошибка записи архива";
    ok = false;
  }
  // Cleared so the destructor does not close the file again.
  gz_ = nullptr;
  return ok;
}

bool ReadTarArchive(const std::string& file,
                    const std::function<bool(const TarEntry&, std::string& error)>& begin,
                    const std::function<bool(const char* data, std::size_t size, std::string& error)>& sink,
                    std::string& error) {
  gzFile gz = gzopen(file.c_str(), "rb");
  if (!gz) {
    error = "Не удалось открыть архив " + file;
    return false;
  }
  struct Closer {
    gzFile g;
    // Closes the archive on every return path.
    ~Closer() { gzclose(g); }
  } closer{gz};
  const std::string damaged = "Архив повреждён или обрезан: " + file;
  // gzread returns 0 at the end and a negative value on error; either before size is filled means
  // a truncated archive.
  auto readExactly = [&](char* data, std::size_t size) {
    while (size > 0) {
      const int n = gzread(gz, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20)));
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };
  std::string paxPath;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    std::array<char, kBlock> block{};
    if (!readExactly(block.data(), kBlock)) {
      error = damaged;
      return false;
    }
    // One zero block ends the read; the second that the writer adds is never read.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) return true;
    if (readOctal(block.data() + kChecksum.offset, kChecksum.width) != checksum(block)) {
      error = damaged;
      return false;
    }
    const std::uint64_t size = readOctal(block.data() + kSize.offset, kSize.width);
    const char type = block[kType.offset];
    // Rounds up to whole blocks, e.g. size 700 occupies 1024 bytes.
    const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    if (type == 'x' || type == 'g') {
      // Extended headers are capped at 1 MiB before anything is allocated for them.
      if (size > (1u << 20)) {
        error = damaged;
        return false;
      }
      std::string records(static_cast<std::size_t>(padded), '\0');
      if (!readExactly(records.data(), records.size())) {
        error = damaged;
        return false;
      }
      records.resize(static_cast<std::size_t>(size));
      for (std::size_t at = 0; at < records.size();) {
        const std::size_t space = records.find(' ', at);
        std::size_t len = 0;
        if (space == std::string::npos || (len = std::strtoull(records.c_str() + at, nullptr, 10)) == 0 ||
            at + len > records.size()) {
          error = damaged;
          return false;
        }
        // For "11 path=ab\n", len is 11 and the space is at 2, so the record is the 7 characters
        // "path=ab" without the newline.
        const std::string record = records.substr(space + 1, at + len - space - 2);
        // Only a per-entry 'x' path is kept; global 'g' records are read and ignored.
        if (type == 'x' && record.rfind("path=", 0) == 0) paxPath = record.substr(5);
        at += len;
      }
      continue;
    }
    auto fieldText = [&](Field f) {
      const char* p = block.data() + f.offset;
      return std::string(p, strnlen(p, f.width));
    };
    TarEntry entry;
    if (!paxPath.empty()) {
      // The pax path applies to this one entry and is then cleared.
      entry.name = paxPath;
      paxPath.clear();
    } else {
      const std::string prefix = fieldText(kPrefix);
      entry.name = (prefix.empty() ? "" : prefix + "/") + fieldText(kName);
    }
    entry.size = size;
    entry.mtime = static_cast<std::int64_t>(readOctal(block.data() + kMtime.offset, kMtime.width));
    if (type == '5') {
      entry.folder = true;
      entry.size = 0;
    } else if (type != '0' && type != '\0') {
      error = "Архив содержит недопустимую запись (не файл и не папку): " + entry.name;
      return false;
    }
    // begin may refuse an entry and set error, which ends the read.
    if (!begin(entry, error)) return false;
    // A folder has no data blocks to read.
    if (entry.folder) continue;
    std::uint64_t left = padded;
    std::uint64_t payload = size;
    while (left > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (!readExactly(buffer.data(), chunk)) {
        error = damaged;
        return false;
      }
      // Padding is read but never passed on: for size 700, the 1024 bytes read give sink 700.
      const std::size_t useful = static_cast<std::size_t>(std::min<std::uint64_t>(payload, chunk));
      if (useful > 0 && !sink(buffer.data(), useful, error)) return false;
      payload -= useful;
      left -= chunk;
    }
  }
}
