// Stored names and crash-safe writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/FileUtils.h"

namespace fs = std::filesystem;

namespace {

// Each case pairs a stored name with whether IsSafeRelativeName should accept it. Backslash and
// slash both count as separators, and ".." is allowed inside a longer part such as "..a.txt". The
// refused names are empty names, "." or ".." parts, a leading separator, a drive prefix, two
// separators in a row (an empty part) and an embedded NUL.
TEST(FileUtils, SafeRelativeNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"123.jsc", true},
      {"123\\a.jpg", true},
      {"123/a.jpg", true},
      {"a\\b\\c.txt", true},
      {"..a.txt", true},
      {"a..\\b", true},
      {"рисунок.jpg", true},
      {"", false},
      {"..", false},
      {".", false},
      {"..\\x", false},
      {"../x", false},
      {"a\\..\\x", false},
      {"a\\..", false},
      {"a\\.\\x", false},
      {"\\x", false},
      {"/etc/passwd", false},
      {"\\\\server\\share\\x", false},
      {"C:x", false},
      {"C:\\x", false},
      {"a\\\\b", false},
      {std::string("a\0b", 3), false},
  };
  // Streaming the name means a failure report shows which case broke.
  for (const auto& [name, safe] : cases) EXPECT_EQ(lumora::IsSafeRelativeName(name), safe) << name;
}

TEST(FileUtils, StoredNamesBecomePlatformPaths) {
  // The separator comes from preferred_separator, so the same expectation holds on Windows and
  // POSIX.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(lumora::StoredNameToPath("123\\a.jpg"), "123" + sep + "a.jpg");
  EXPECT_EQ(lumora::StoredNameToPath("a.jpg"), "a.jpg");
}

class FileUtilsWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lumora_files_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(FileUtilsWrite, AtomicWriteReplacesAndLeavesNoTemporary) {
  const std::string path = (dir / "1.res").string();
  // The file starts far longer than either replacement, so a leftover tail would show in the
  // read-back.
  std::ofstream(path) << std::string(10000, 'o');
  for (bool sync : {false, true}) {
    // The length 8 is given explicitly so the embedded NUL stays in the data.
    const std::string bytes = sync ? std::string("synced\r\n") : std::string("new\0text", 8);
    ASSERT_TRUE(lumora::WriteFileAtomic(path, bytes, sync));
    std::string back;
    ASSERT_TRUE(lumora::ReadWholeFile(path, back));
    EXPECT_EQ(back, bytes);
    // Exactly one entry in the folder after each write means no temporary file is left beside the
    // target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

TEST_F(FileUtilsWrite, ReadGivesEveryByteOfSmallEmptyAndLargeFiles) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}}) {
    std::string bytes(size, '\0');
    // The bytes follow i*31%251, so a dropped or shifted byte changes the content. For example,
    // i=9 gives 279%251=28.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    const std::string path = (dir / ("r" + std::to_string(size))).string();
    ASSERT_TRUE(lumora::WriteFileAtomic(path, bytes));
    // The output starts non-empty, so the check proves the read replaces it rather than appending
    // to it.
    std::string back = "old";
    ASSERT_TRUE(lumora::ReadWholeFile(path, back));
    EXPECT_EQ(back, bytes) << size;
  }
}

TEST_F(FileUtilsWrite, FailuresReportFalseAndLeaveNothing) {
  std::string bytes = "kept";
  // A failed read must leave the output string as it was.
  EXPECT_FALSE(lumora::ReadWholeFile((dir / "missing").string(), bytes));
  EXPECT_EQ(bytes, "kept");
  EXPECT_FALSE(lumora::ReadWholeFile(dir.string(), bytes)) << "a folder is no file";
  EXPECT_EQ(bytes, "kept");
  // The parent folders do not exist, so the write fails and must leave no temporary file in dir.
  EXPECT_FALSE(lumora::WriteFileAtomic((dir / "no" / "such" / "x").string(), "x"));
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
