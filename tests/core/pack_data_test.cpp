// Container reading and writing, checked against containers built byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/PackData.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// 32-bit little-endian count.
std::string u32(std::uint32_t n) {
  // The bytes run from least to most significant. For example, 0xA1B2C3D4 gives D4 C3 B2 A1, the
  // order the round-trip test checks.
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
}

// UTF-16LE of an ASCII text.
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    // A zero high byte follows each character, which is right only for ASCII. For example, "ab"
    // gives 61 00 62 00.
    out += c;
    out += '\0';
  }
  return out;
}

std::string textBlock(std::string_view ascii) {
  // A text block's count is in bytes, not characters. For example, "kvxbase" has 7 characters, so
  // it is written as the count 14 followed by 14 bytes.
  return u32(static_cast<std::uint32_t>(ascii.size() * 2)) + utf16(ascii);
}
std::string dataBlock(std::string_view bytes) {
  // A data block's count is its raw byte length, with no conversion.
  return u32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}

// The s suffix keeps the embedded NUL, giving all six bytes. A plain literal would stop at the NUL
// after three bytes.
const std::string kJscBytes = "JSC\x01\x00\xFF"s;
const std::string kPicBytes = "PIC"s;

// The ".packbase" of base 123: its document, then one picture.
std::string twoEntryContainer() {
  // The layout is an entry count, one content-type text, then a name text and a data block for
  // each entry. The leading count of 2 counts entries, not the content-type text.
  return u32(2) + textBlock("kvxbase") + textBlock("123.jsc") + dataBlock(kJscBytes) +
         textBlock("123\\a.jpg") + dataBlock(kPicBytes);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Streaming rdbuf copies the whole file, and binary mode keeps CR/LF bytes unchanged.
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // Parents are created first, so tests can place files in nested folders such as root/123/a.jpg.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class PackDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static counter plus the process id gives each test its own folder, even when several test
    // processes run at once.
    static std::atomic<int> counter{0};
    dir = fs::temp_directory_path() /
          ("lumora_pack_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Unpacks bytes into dir/out/ and returns the result.
  bool unpackBytes(const std::string& bytes) {
    // The stream is opened for input and output in binary mode, so unpack reads the bytes exactly
    // as built.
    std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
    TPackData pack;
    pack.setStream(&stream);
    fs::create_directories(dir / "out");
    // The output folder is passed with a trailing slash. The unpacked names are relative to it.
    return pack.unpack((dir / "out").string() + "/");
  }

  fs::path dir;
};

TEST_F(PackDataTest, UnpackRecreatesEntriesAndTheirFolder) {
  // The backslash in "123\\a.jpg" must come out as a real subfolder named 123.
  ASSERT_TRUE(unpackBytes(twoEntryContainer()));
  EXPECT_EQ(readFile(dir / "out" / "123.jsc"), kJscBytes);
  EXPECT_TRUE(fs::is_directory(dir / "out" / "123"));
  EXPECT_EQ(readFile(dir / "out" / "123" / "a.jpg"), kPicBytes);
}

TEST_F(PackDataTest, UnpackReplacesAnExistingFile) {
  // The existing file is longer than the new document, so an in-place overwrite would leave old
  // bytes after the new ones.
  writeFile(dir / "out" / "123.jsc", "an older and longer document");
  ASSERT_TRUE(unpackBytes(twoEntryContainer()));
  EXPECT_EQ(readFile(dir / "out" / "123.jsc"), kJscBytes);
}

TEST_F(PackDataTest, PackWritesTheSameBytesFromFilesUnderTheRoot) {
  const fs::path root = dir / "root";
  writeFile(root / "123.jsc", kJscBytes);
  writeFile(root / "123" / "a.jpg", kPicBytes);
  const std::string rootPath = root.string() + "/";

  std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
  TPackData pack;
  pack.setStream(&stream);
  // Files are given as full paths under the root. Comparing the stream with twoEntryContainer
  // shows pack stores them relative to the root, with backslash separators.
  ASSERT_TRUE(pack.addFiles({(root / "123.jsc").string(), (root / "123" / "a.jpg").string()}, rootPath));
  // Each entry in files records its size when it is added, before anything is packed.
  ASSERT_EQ(pack.files.size(), 2u);
  EXPECT_EQ(pack.files[0].size, kJscBytes.size());
  ASSERT_TRUE(pack.pack("kvxbase"));
  EXPECT_EQ(stream.str(), twoEntryContainer());
}

TEST_F(PackDataTest, FileOutsideTheRootIsSkippedButStillCounted) {
  writeFile(dir / "root" / "123.jsc", kJscBytes);
  writeFile(dir / "elsewhere" / "b.jpg", "B");
  std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
  TPackData pack;
  pack.setStream(&stream);
  // Adding succeeds even for the file outside the root. Pack then writes the planned count of 2,
  // stops after the first entry and returns false, so the stream's count can exceed the entries
  // actually written.
  ASSERT_TRUE(pack.addFiles({(dir / "root" / "123.jsc").string(), (dir / "elsewhere" / "b.jpg").string()},
                            (dir / "root").string() + "/"));
  EXPECT_FALSE(pack.pack("kvxbase"));
  EXPECT_EQ(stream.str(), u32(2) + textBlock("kvxbase") + textBlock("123.jsc") + dataBlock(kJscBytes));
}

TEST_F(PackDataTest, AddFilesSkipsMissingFilesAndKeepsTheRest) {
  writeFile(dir / "a.txt", "a");
  writeFile(dir / "c.txt", "ccc");
  TPackData pack;
  // The result is false because one file is missing, but both readable files are still kept. The
  // stored name is the full path as given, not the root-relative name.
  EXPECT_FALSE(pack.addFiles({(dir / "a.txt").string(), (dir / "missing.txt").string(),
                              (dir / "c.txt").string()},
                             dir.string() + "/"));
  ASSERT_EQ(pack.files.size(), 2u);
  EXPECT_EQ(pack.files[1].name, (dir / "c.txt").string());
  EXPECT_EQ(pack.files[1].size, 3u);
  EXPECT_FALSE(pack.addFile((dir / "missing.txt").string()));
  // A folder path is refused like a missing file, and files stays at two entries.
  EXPECT_FALSE(pack.addFile(dir.string()));  // a folder is not a file
  EXPECT_EQ(pack.files.size(), 2u);
}

TEST_F(PackDataTest, EmptyEntryUnpacksAsEmptyFileAndLeavesTheNextIntact) {
  // Zero-length entries sit in the middle and at the end, so reading an empty entry must not
  // consume the next entry's name or data.
  const std::string bytes = u32(3) + textBlock("kvxbase") + textBlock("e.bin") + dataBlock("") +
                            textBlock("n.bin") + dataBlock("next") + textBlock("z.bin") + dataBlock("");
  ASSERT_TRUE(unpackBytes(bytes));
  EXPECT_TRUE(fs::exists(dir / "out" / "e.bin"));
  EXPECT_EQ(fs::file_size(dir / "out" / "e.bin"), 0u);
  EXPECT_EQ(readFile(dir / "out" / "n.bin"), "next");
  EXPECT_EQ(fs::file_size(dir / "out" / "z.bin"), 0u);
}

// seek(n) counts blocks from just after the 4-byte entry count. Block 0 is the content type, and
// after it names and data blocks alternate.
TEST(PackDataBlocks, SeekReachesEveryBlock) {
  std::stringstream stream(twoEntryContainer(), std::ios::in | std::ios::out | std::ios::binary);
  TPackData pack;
  pack.setStream(&stream);
  std::string text, data;

  ASSERT_TRUE(pack.seek(0));
  ASSERT_TRUE(pack.getString(text));
  EXPECT_EQ(text, "kvxbase");
  ASSERT_TRUE(pack.seek(1));
  ASSERT_TRUE(pack.getString(text));
  EXPECT_EQ(text, "123.jsc");
  ASSERT_TRUE(pack.seek(2));
  ASSERT_TRUE(pack.getStream(data));
  EXPECT_EQ(data, kJscBytes);
  ASSERT_TRUE(pack.seek(3));
  ASSERT_TRUE(pack.getString(text));
  EXPECT_EQ(text, "123\\a.jpg");
  ASSERT_TRUE(pack.seek(4));
  ASSERT_TRUE(pack.getStream(data));
  EXPECT_EQ(data, kPicBytes);
  // Skipping all five blocks lands at the end, where no sixth block starts.
  ASSERT_TRUE(pack.seek(5));
  std::uint32_t size = 0;
  // After the last block, fewer than four bytes remain, so no count can be read.
  EXPECT_FALSE(pack.getSize(size));
  EXPECT_FALSE(pack.seek(6));
  EXPECT_FALSE(pack.seek(-1));
}

TEST(PackDataBlocks, SeekStopsAtABlockThatRunsPastTheEnd) {
  // The block after the content type claims 1000 bytes, but only 2 follow.
  const std::string bytes = u32(1) + textBlock("kvxbase") + u32(1000) + "ab";
  std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
  TPackData pack;
  pack.setStream(&stream);
  // Reaching the start of block 1 needs only the content type to be sound. Skipping past block 1
  // in the next call fails.
  EXPECT_TRUE(pack.seek(1));
  EXPECT_FALSE(pack.seek(2));
}

TEST(PackDataBlocks, PutAndGetRoundTripNonAsciiTexts) {
  // Cyrillic and a character outside the BMP (a surrogate pair in UTF-16).
  const std::string name = "рис\\Ёж 😀.jpg";
  std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
  TPackData pack;
  pack.setStream(&stream);
  pack.putString(name);
  pack.putStream("");
  pack.putSize(0xA1B2C3D4u);
  // "р" is U+0440 and "😀" is D83D DE00 in UTF-16LE.
  const std::string& bytes = stream.str();
  // The units are 3 for "рис", 1 for the backslash, 2 for "Ёж", 1 for the space, 2 for the emoji
  // and 4 for ".jpg", giving 26 bytes.
  EXPECT_EQ(bytes.substr(0, 4), u32(26));  // 13 UTF-16 units
  EXPECT_EQ(bytes.substr(4, 2), "\x40\x04"s);
  EXPECT_NE(bytes.find("\x3D\xD8\x00\xDE"s), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\xD4\xC3\xB2\xA1"s);

  // Reading restarts from the beginning of what was just written to the same stream.
  stream.seekg(0);
  std::string text, data = "stale";
  std::uint32_t size = 0;
  ASSERT_TRUE(pack.getString(text));
  EXPECT_EQ(text, name);
  ASSERT_TRUE(pack.getStream(data));
  EXPECT_TRUE(data.empty());
  ASSERT_TRUE(pack.getSize(size));
  EXPECT_EQ(size, 0xA1B2C3D4u);
  // Nothing follows the size, so another read fails.
  EXPECT_FALSE(pack.getSize(size));
}

// Each case must fail. An odd text count cannot hold whole UTF-16 units, and the other counts
// claim more bytes than follow them. The short cases do not even hold a complete 4-byte count.
TEST(PackDataBlocks, ReadersRefuseBlocksTheyCannotHold) {
  struct Case {
    const char* what;
    std::string bytes;
    bool asText;
  };
  const std::vector<Case> cases = {
      {"odd text count", u32(3) + "abc", true},
      {"text count past end", u32(10) + utf16("ab"), true},
      {"huge text count", u32(0xFFFFFFFFu) + "ab", true},
      {"data count past end", u32(5) + "abcd", false},
      {"huge data count", u32(0xFFFFFFF0u), false},
      {"short count", "\x01\x00"s, false},
      {"short text count", "\x02"s, true},
  };
  for (const Case& c : cases) {
    std::stringstream stream(c.bytes, std::ios::in | std::ios::out | std::ios::binary);
    TPackData pack;
    pack.setStream(&stream);
    std::string out = "stale";
    EXPECT_FALSE(c.asText ? pack.getString(out) : pack.getStream(out)) << c.what;
  }
}

// Every bad container must make unpack return false, leave the output folder empty and put no
// escape.txt beside it. Several cases start with a good entry, so all entries must be checked
// before any file is written.
TEST_F(PackDataTest, BadContainersWriteNothing) {
  const std::string good = textBlock("ok.txt") + dataBlock("fine");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"count only", u32(1)},
      {"content type past end", u32(1) + u32(400) + utf16("kvx")},
      {"fewer entries than counted", u32(2) + textBlock("kvxbase") + good},
      {"odd name count", u32(2) + textBlock("kvxbase") + good + u32(5) + "a\0b\0c"s + dataBlock("x")},
      {"name past end", u32(2) + textBlock("kvxbase") + good + u32(40) + utf16("x.txt")},
      {"data past end", u32(2) + textBlock("kvxbase") + good + textBlock("x.txt") + u32(99) + "abc"},
      {"missing data count", u32(2) + textBlock("kvxbase") + good + textBlock("x.txt")},
      {"parent folder", u32(2) + textBlock("kvxbase") + good + textBlock("..\\escape.txt") + dataBlock("x")},
      {"parent inside", u32(2) + textBlock("kvxbase") + good + textBlock("a\\..\\..\\escape.txt") + dataBlock("x")},
      {"slash parent", u32(2) + textBlock("kvxbase") + good + textBlock("../escape.txt") + dataBlock("x")},
      {"absolute backslash", u32(2) + textBlock("kvxbase") + good + textBlock("\\tmp\\escape.txt") + dataBlock("x")},
      {"absolute slash", u32(2) + textBlock("kvxbase") + good + textBlock((dir / "escape.txt").string()) + dataBlock("x")},
      {"drive letter", u32(2) + textBlock("kvxbase") + good + textBlock("C:escape.txt") + dataBlock("x")},
      {"empty name", u32(2) + textBlock("kvxbase") + good + textBlock("") + dataBlock("x")},
      {"folder name", u32(2) + textBlock("kvxbase") + good + textBlock("sub\\") + dataBlock("x")},
      {"dot name", u32(2) + textBlock("kvxbase") + good + textBlock(".") + dataBlock("x")},
      // Both entries are sound alone, but one's file would be the other's folder.
      {"file then folder", u32(3) + textBlock("kvxbase") + good + textBlock("pic") + dataBlock("x") +
                               textBlock("pic\\a.jpg") + dataBlock("y")},
      {"folder then file", u32(3) + textBlock("kvxbase") + good + textBlock("pic/a.jpg") + dataBlock("y") +
                               textBlock("pic") + dataBlock("x")},
      {"name part too long", u32(2) + textBlock("kvxbase") + good + textBlock(std::string(256, 'n')) + dataBlock("x")},
  };
  // Each case runs three checks: the result, the empty folder and the missing escape.txt outside
  // it.
  for (const Case& c : cases) {
    EXPECT_FALSE(unpackBytes(c.bytes)) << c.what;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "escape.txt")) << c.what;
    // The output folder is removed so the next case starts fresh. unpackBytes recreates it.
    fs::remove_all(dir / "out");
  }
  // The same good entry alone does unpack: the refusals above are about the bad entry.
  EXPECT_TRUE(unpackBytes(u32(1) + textBlock("kvxbase") + good));
  EXPECT_EQ(readFile(dir / "out" / "ok.txt"), "fine");
}

TEST(PackDataBlocks, OperationsWithoutAStreamFail) {
  // No setStream call is made here, so every operation must fail instead of touching a stream.
  TPackData pack;
  std::string s;
  std::uint32_t n = 0;
  EXPECT_FALSE(pack.pack("kvxbase"));
  EXPECT_FALSE(pack.unpack("/nonexistent/"));
  EXPECT_FALSE(pack.seek(0));
  EXPECT_FALSE(pack.getString(s));
  EXPECT_FALSE(pack.getStream(s));
  EXPECT_FALSE(pack.getSize(n));
}

}  // namespace
