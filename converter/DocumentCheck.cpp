/*
 * Tells from a document's bytes whether it is the format its suffix says, a password-protected
 * file, or not a document at all. It also reads and writes the zip packages that .docx and .odt
 * files are. Reading starts at the zip central directory: ZipDirectory finds each entry's data and
 * Unpack returns it stored or inflated, with ZipFileEntry and ZipFiles built on these two, and
 * MakeZip writes a stored package back. Encryption of a Word binary is found by walking the
 * compound file's allocation table to the header of the WordDocument stream. CheckDocumentBytes
 * chooses the checks by suffix, and CheckDocumentFile feeds it the bytes of a file.
 */
#include "converter/DocumentCheck.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <cstdint>
#include <optional>

namespace lumora::converter {

namespace {

// The leading signatures of a compound (OLE) file and of a zip local file header.
const QByteArray kOleMagic = QByteArray::fromHex("D0CF11E0A1B11AE1");
const QByteArray kZipMagic = QByteArrayLiteral("PK\x03\x04");

// Reads a little-endian unsigned value of size bytes starting at at. Any range outside b gives 0,
// so malformed offsets read as zero and never past the buffer. Example: bytes 0x50 0x4B read with
// size 2 give 0x4B50.
std::uint32_t Le(const QByteArray& b, qsizetype at, int size) {
  std::uint32_t v = 0;
  if (at < 0 || at + size > b.size()) return 0;
  for (int k = size - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

// Turns ASCII into UTF-16LE bytes, the form that names take in compound-file directory entries:
// "Wo" becomes 'W', 0, 'o', 0.
QByteArray Utf16(const char* ascii) {
  QByteArray out;
  for (const char* c = ascii; *c; ++c) {
    out += *c;
    out += '\0';
  }
  return out;
}

}  // namespace

namespace {

// One central-directory entry: the compression method, the packed and unpacked sizes from the
// directory, and data, the offset of the entry's bytes just past its local header.
struct ZipRecord {
  QByteArray name;
  std::uint32_t method, packed, size;
  qsizetype data;
};

std::optional<std::vector<ZipRecord>> ZipDirectory(const QByteArray& zip) {
  // The last end-of-central-directory signature is used; its entry count sits at +10 and the
  // offset of the directory at +16.
  const qsizetype eocd = zip.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
  if (eocd < 0) return std::nullopt;
  std::vector<ZipRecord> records;
  const std::uint32_t entries = Le(zip, eocd + 10, 2);
  qsizetype at = Le(zip, eocd + 16, 4);
  for (std::uint32_t k = 0; k < entries; ++k) {
    // Each record must fit in the buffer and carry the central-header signature, or the whole
    // package counts as unreadable.
    if (at + 46 > zip.size() || Le(zip, at, 4) != 0x02014b50) return std::nullopt;
    ZipRecord r;
    r.method = Le(zip, at + 10, 2);
    r.packed = Le(zip, at + 20, 4);
    r.size = Le(zip, at + 24, 4);
    const std::uint32_t nameLength = Le(zip, at + 28, 2);
    const std::uint32_t local = Le(zip, at + 42, 4);
    r.name = zip.mid(at + 46, nameLength);
    // The data start after the 30-byte local header and the local name and extra fields, whose
    // lengths can differ from the central ones. Example: a local header at 0 with a 19-byte name
    // and no extra field puts the data at 49.
    r.data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    // An entry is rejected if its local signature is missing, if its data run past the end, or if
    // its declared unpacked size is over 64 MiB, which bounds the buffer that Unpack allocates.
    if (Le(zip, local, 4) != 0x04034b50 || r.data + r.packed > zip.size() || r.size > (64u << 20))
      return std::nullopt;
    records.push_back(r);
    // The next record follows after 46 fixed bytes plus the name, extra and comment lengths.
    at += 46 + nameLength + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
  }
  return records;
}

// Stored entries (method 0) come back as they are. Deflated entries (method 8) are inflated raw,
// with negative window bits and no zlib header, in one Z_FINISH call into a buffer of the declared
// size. Any other method, or a stream that does not reach its end within that buffer, gives
// nothing; Z_BUF_ERROR is accepted only for an empty entry.
std::optional<QByteArray> Unpack(const QByteArray& zip, const ZipRecord& r) {
  const QByteArray raw = zip.mid(r.data, r.packed);
  if (r.method == 0) return raw;
  if (r.method != 8) return std::nullopt;
  QByteArray out(static_cast<qsizetype>(r.size), '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && r.size == 0)) return std::nullopt;
  return out;
}

// Appends v as size little-endian bytes; for example 0x0403 with size 2 becomes 0x03, 0x04.
void PutLe(QByteArray& b, std::uint32_t v, int size) {
  for (int k = 0; k < size; ++k) b += static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace

// Returns the first entry whose name matches exactly, case-sensitive.
std::optional<QByteArray> ZipFileEntry(const QByteArray& zip, const QByteArray& name) {
  const auto records = ZipDirectory(zip);
  if (!records) return std::nullopt;
  for (const ZipRecord& r : *records)
    if (r.name == name) return Unpack(zip, r);
  return std::nullopt;
}

// All or nothing: if any single entry cannot be unpacked, the whole result is empty.
std::optional<std::vector<std::pair<QByteArray, QByteArray>>> ZipFiles(const QByteArray& zip) {
  const auto records = ZipDirectory(zip);
  if (!records) return std::nullopt;
  std::vector<std::pair<QByteArray, QByteArray>> files;
  for (const ZipRecord& r : *records) {
    auto content = Unpack(zip, r);
    if (!content) return std::nullopt;
    files.emplace_back(r.name, std::move(*content));
  }
  return files;
}

// Each file gets a stored local header followed by its bytes, and a matching central record is
// built aside, holding the local header's offset. The directory and the end record follow all the
// files. Packed and unpacked sizes are equal because nothing is compressed, and the times are
// zero.
QByteArray MakeZip(const std::vector<std::pair<QByteArray, QByteArray>>& files) {
  QByteArray out;
  QByteArray directory;
  for (const auto& [name, content] : files) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(content.constData()), static_cast<uInt>(content.size())));
    const auto size = static_cast<std::uint32_t>(content.size());
    const auto offset = static_cast<std::uint32_t>(out.size());
    PutLe(out, 0x04034b50, 4);
    PutLe(out, 20, 2);
    PutLe(out, 0, 2);  // flags
    PutLe(out, 0, 2);  // stored
    PutLe(out, 0, 4);  // time and date
    PutLe(out, crc, 4);
    PutLe(out, size, 4);
    PutLe(out, size, 4);
    PutLe(out, static_cast<std::uint32_t>(name.size()), 2);
    PutLe(out, 0, 2);
    out += name;
    out += content;
    PutLe(directory, 0x02014b50, 4);
    PutLe(directory, 20, 2);
    PutLe(directory, 20, 2);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 2);
    PutLe(directory, 0, 4);
    PutLe(directory, crc, 4);
    PutLe(directory, size, 4);
    PutLe(directory, size, 4);
    PutLe(directory, static_cast<std::uint32_t>(name.size()), 2);
    PutLe(directory, 0, 2);   // extra
    PutLe(directory, 0, 2);   // comment
    PutLe(directory, 0, 2);   // disk
    PutLe(directory, 0, 2);   // internal attributes
    PutLe(directory, 0, 4);   // external attributes
    PutLe(directory, offset, 4);
    directory += name;
  }
  // The end record points at the directory, which starts right after the last file's bytes.
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  PutLe(out, 0x06054b50, 4);
  PutLe(out, 0, 2);
  PutLe(out, 0, 2);
  PutLe(out, static_cast<std::uint32_t>(files.size()), 2);
  PutLe(out, static_cast<std::uint32_t>(files.size()), 2);
  PutLe(out, static_cast<std::uint32_t>(directory.size()), 4);
  PutLe(out, directoryOffset, 4);
  PutLe(out, 0, 2);
  return out;
}

namespace {

// Word 97-2003: the "WordDocument" stream's header (FIB) has fEncrypted.
// The compound file's directory is followed through its allocation table.
bool WordBinaryEncrypted(const QByteArray& ole) {
  // The sector size is 1 << shift from the header, accepted only from 512 to 4096 bytes; any other
  // value is reported as not encrypted.
  const std::uint32_t shift = Le(ole, 0x1E, 2);
  if (shift < 9 || shift > 12) return false;
  const qsizetype sector = qsizetype(1) << shift;
  // The header fills the first sector-sized block, so sector s starts at (s + 1) * sector; with
  // 512-byte sectors, sector 3 is at 2048.
  const auto offset = [sector](std::uint32_t s) { return (qsizetype(s) + 1) * sector; };
  // The next sector of a chain, from the allocation table (its first 109
  // sectors are listed in the header, enough for any teacher's document).
  const auto next = [&](std::uint32_t s) -> std::uint32_t {
    // Each allocation-table sector holds sector / 4 entries, and the header lists the table's
    // sectors from 0x4C on. Example: with 512-byte sectors there are 128 entries per sector, so
    // sector 300 is entry 44 of the third table sector. Chains past those 109 listed sectors read
    // as ended.
    const qsizetype perSector = sector / 4;
    const qsizetype fatIndex = s / perSector;
    if (fatIndex >= 109) return 0xFFFFFFFE;
    const std::uint32_t fatSector = Le(ole, 0x4C + fatIndex * 4, 4);
    return Le(ole, offset(fatSector) + (s % perSector) * 4, 4);
  };
  // Where a stream's byte lies: small streams live in the mini stream,
  // itself the root entry's chain of sectors.
  std::uint32_t rootStart = 0xFFFFFFFE;
  const auto position = [&](std::uint32_t start, std::uint32_t size) -> qsizetype {
    // A stream at least as large as the cutoff at 0x38 starts in its own first sector. A smaller
    // one lies at start shifted by the mini shift at 0x20, found by walking the root entry's
    // chain. Example: mini shift 6 and start 10 give byte 640, which is one step along a
    // 512-byte-sector chain and then 128 bytes in. An early end of the chain gives -1, which Le
    // reads as 0.
    if (size >= Le(ole, 0x38, 4)) return offset(start);
    const qsizetype mini = qsizetype(start) << Le(ole, 0x20, 2);
    std::uint32_t s = rootStart;
    for (qsizetype k = 0; k < mini / sector && s < 0xFFFFFFFA; ++k) s = next(s);
    return s < 0xFFFFFFFA ? offset(s) + mini % sector : -1;
  };
  const QByteArray name = Utf16("WordDocument");
  std::uint32_t dir = Le(ole, 0x30, 4);
  // The directory chain begins at the sector named at 0x30 and is followed for at most 256
  // sectors; values from 0xFFFFFFFA up mark the end of a chain.
  for (int guard = 0; dir < 0xFFFFFFFA && guard < 256; ++guard, dir = next(dir)) {
    const qsizetype at = offset(dir);
    // The first directory entry is the root entry, and its start sector at 0x74 begins the mini
    // stream.
    if (guard == 0) rootStart = Le(ole, at + 0x74, 4);
    // Entries are 128 bytes and start with the name; an entry's stream starts at the sector given
    // at 0x74 and its size is at 0x78.
    for (qsizetype e = at; e + 128 <= at + sector && e + 128 <= ole.size(); e += 128) {
      if (ole.mid(e, name.size()) != name) continue;
      const qsizetype fib = position(Le(ole, e + 0x74, 4), Le(ole, e + 0x78, 4));
      // If the stream does not open with the identifier word this check expects, the file is not
      // judged encrypted. Otherwise the 0x0100 bit of the flags word at 0x0A gives the answer.
      if (Le(ole, fib, 2) != 0xA5EC) return false;
      return (Le(ole, fib + 0x0A, 2) & 0x0100) != 0;
    }
  }
  return false;
}

}  // namespace

DocumentCheck CheckDocumentBytes(const QByteArray& bytes, const QString& suffix) {
  const bool ole = bytes.startsWith(kOleMagic);
  const bool zip = bytes.startsWith(kZipMagic);
  // An encrypted Office Open XML document is a compound file around the package.
  if (ole && bytes.contains(Utf16("EncryptedPackage"))) return DocumentCheck::Protected;
  if (suffix == QLatin1String("docx") || suffix == QLatin1String("odt")) {
    // A .docx or .odt that is really a compound file is tested as a Word binary.
    if (ole) return WordBinaryEncrypted(bytes) ? DocumentCheck::Protected : DocumentCheck::Ok;
    if (!zip) return DocumentCheck::NotADocument;
    if (suffix == QLatin1String("odt")) {
      const auto manifest = ZipFileEntry(bytes, QByteArrayLiteral("META-INF/manifest.xml"));
      // Only .odt gets the manifest check, where "encryption-data" anywhere marks it as protected.
      // A .docx zip and an .odt whose manifest cannot be read are both Ok.
      if (manifest && manifest->contains("encryption-data")) return DocumentCheck::Protected;
    }
    return DocumentCheck::Ok;
  }
  if (suffix == QLatin1String("doc")) {
    // Word also saves RTF, HTML and Open XML under ".doc"; those it opens.
    if (ole) return WordBinaryEncrypted(bytes) ? DocumentCheck::Protected : DocumentCheck::Ok;
    // The first 512 bytes are trimmed and lowered, so "  {\RTF1" or "<html>" are accepted. Any zip
    // is accepted as well.
    const QByteArray head = bytes.left(512).trimmed().toLower();
    if (zip || head.startsWith("{\\rtf") || head.startsWith("<")) return DocumentCheck::Ok;
    return DocumentCheck::NotADocument;
  }
  if (suffix == QLatin1String("rtf")) {
    if (ole) return WordBinaryEncrypted(bytes) ? DocumentCheck::Protected : DocumentCheck::Ok;
    // An .rtf is accepted when "{\rtf" opens its first 64 bytes after trimming, or when it is a
    // zip.
    return bytes.left(64).trimmed().startsWith("{\\rtf") || zip ? DocumentCheck::Ok : DocumentCheck::NotADocument;
  }
  // Any other suffix, "txt" among them, is not checked.
  return DocumentCheck::Ok;
}

DocumentCheck CheckDocumentFile(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return DocumentCheck::Ok;  // the import reports it
  // Teachers' documents are small; a huge one is read only far enough for its headers.
  const QByteArray bytes = f.size() <= (64 << 20) ? f.readAll() : f.read(1 << 20);
  return CheckDocumentBytes(bytes, QFileInfo(file).suffix().toLower());
}

}  // namespace lumora::converter
