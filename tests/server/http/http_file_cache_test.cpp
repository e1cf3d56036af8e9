// The transport's file pieces: the in-memory file cache and the HTTP date
// format of the replies' validators.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "server/http/FileReply.h"
#include "server/http/StaticFileCache.h"
#include "tests/server/TestServer.h"

namespace fs = std::filesystem;

namespace {

// Gives the file a modification time of its own, so that a rewrite of the
// same length within one clock tick still counts as a change.
void Touch(const fs::path& file, int secondsAhead) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(secondsAhead));
}

}  // namespace

TEST(HttpDates, WrittenAndReadBack) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  std::int64_t seconds = 0;
  ASSERT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", seconds));
  EXPECT_EQ(seconds, 784111777);
  for (const char* wrong : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET",
                            "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT"})
    EXPECT_FALSE(ParseHttpDate(wrong, seconds)) << wrong;
}

TEST(StaticFileCache, KeepsOnlyWhatFitsAndOnlyWhileUnchanged) {
  lumora::test::TempRoot root;
  root.writeFile("a.txt", "aaaa");
  root.writeFile("b.txt", "bbbbbb");
  root.writeFile("big.txt", "0123456789");
  const std::string dir = root.path().string() + "/";
  StaticFileCache cache({/*maxFileBytes=*/8, /*maxTotalBytes=*/8});

  EXPECT_EQ(cache.find("\\a.txt", dir + "a.txt"), nullptr);
  auto a = cache.load("\\a.txt", dir + "a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a, "aaaa");
  EXPECT_EQ(cache.totalBytes(), 4u);
  EXPECT_EQ(cache.find("\\a.txt", dir + "a.txt"), a);

  // Over the total: read for the request, not kept.
  auto b = cache.load("\\b.txt", dir + "b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*b, "bbbbbb");
  EXPECT_EQ(cache.find("\\b.txt", dir + "b.txt"), nullptr);
  EXPECT_EQ(cache.totalBytes(), 4u);

  // Over the per-file limit: not read at all.
  EXPECT_EQ(cache.load("\\big.txt", dir + "big.txt"), nullptr);
  // A folder or a missing file is no file.
  EXPECT_EQ(cache.load("\\x", dir), nullptr);
  EXPECT_EQ(cache.load("\\missing.txt", dir + "missing.txt"), nullptr);

  // A change drops the entry and frees its room.
  root.writeFile("a.txt", "AAAA");
  Touch(root.path() / "a.txt", 5);
  EXPECT_EQ(cache.find("\\a.txt", dir + "a.txt"), nullptr);
  EXPECT_EQ(cache.totalBytes(), 0u);
  auto b2 = cache.load("\\b.txt", dir + "b.txt");
  EXPECT_EQ(cache.find("\\b.txt", dir + "b.txt"), b2);
  EXPECT_EQ(cache.totalBytes(), 6u);
}
