// Stream scrambling: a hand-made file with a known pad, round trips and
// files that cannot be unscrambled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/StreamCrypt.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The sample ends in "\r\n" so that the tests can see decryption drop exactly one byte: they
// expect the text up to the '\r', or add '\n' back before comparing with kPlain.
const std::string kPlain = "\xEF\xBB\xBF{\"FInfo\":{\"subject\":\"Физика\"}}\r\n"s;

// Header A, B, then A*B pad bytes, then plain XOR pad.
std::string scrambleByHand(unsigned char a, unsigned char b, const std::string& pad, const std::string& plain) {
  // The header holds a and b, but nothing checks that the pad has a*b bytes; callers keep them
  // matched, as 5 × 2 = 10 does for kPad10.
  std::string out{static_cast<char>(a), static_cast<char>(b)};
  out += pad;
  // The pad repeats cyclically: plain byte i is XORed with pad[i % pad.size()], so with a 10-byte
  // pad plain byte 12 reuses pad[2].
  for (std::size_t i = 0; i < plain.size(); ++i) out += static_cast<char>(plain[i] ^ pad[i % pad.size()]);
  return out;
}

// Ten pad bytes, matching the 5 × 2 header that the hand-made files carry.
const std::string kPad10 = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\x00"s;

TEST(StreamCrypt, ReadsAFileWithAKnownPadAndIgnoresItsLastByte) {
  // A 5 × 2 header declares 10 pad bytes, so the scrambled text starts at offset 2 + 10 = 12.
  const std::string file = scrambleByHand(5, 2, kPad10, kPlain);
  // The bytes of "\xEF" and "\xBB" land XOR the first pad bytes.
  ASSERT_EQ(file.size(), 2u + 10u + kPlain.size());
  // Offset 12 is the first scrambled byte, plain[0] XOR pad[0], which shows that the decoder must
  // skip the header and the whole pad.
  EXPECT_EQ(static_cast<unsigned char>(file[12]), 0xEF ^ 0x11);
  std::string plain;
  ASSERT_TRUE(DecryptStream(file, plain));
  // The result is one byte shorter than the scrambled text: the final '\n' of kPlain never comes
  // out.
  EXPECT_EQ(plain, kPlain.substr(0, kPlain.size() - 1));
  // Only the last byte is dropped; the '\r' before it is kept.
  EXPECT_EQ(plain.back(), '\r');
}

TEST(StreamCrypt, RoundTripsWithAValidHeader) {
  // Many draws: the stored header must describe the pad of every one.
  for (int i = 0; i < 3000; ++i) {
    std::string scrambled;
    // Each call may draw another header and pad, so every bound is checked inside the loop and not
    // just once.
    ASSERT_TRUE(EncryptStream(kPlain, scrambled));
    const auto a = static_cast<unsigned char>(scrambled[0]);
    const auto b = static_cast<unsigned char>(scrambled[1]);
    // The first header byte stays within 5..204 and the second is nonzero, so the pad is between 5
    // and 204 × 255 = 52020 bytes.
    ASSERT_GE(a, 5);
    ASSERT_LE(a, 204);
    ASSERT_NE(b, 0);
    // The size is 2 header bytes plus a*b pad bytes plus the payload; for a = 5 and b = 2 that is
    // 12 + kPlain.size().
    ASSERT_EQ(scrambled.size(), 2u + std::size_t{a} * b + kPlain.size());
    std::string plain;
    ASSERT_TRUE(DecryptStream(scrambled, plain));
    // Adding back the '\n' that decryption drops must restore kPlain exactly.
    ASSERT_EQ(plain + "\n", kPlain);
  }
}

TEST(StreamCrypt, ScrambledTextIsNotReadable) {
  const std::string plain = std::string(2000, 'A');
  std::string scrambled;
  ASSERT_TRUE(EncryptStream(plain, scrambled));
  // In a run of 2000 'A's, 16 of them in a row in the output would mean 16 consecutive pad
  // positions left the text as it was.
  EXPECT_EQ(scrambled.find("AAAAAAAAAAAAAAAA"), std::string::npos);
}

TEST(StreamCrypt, EmptySourceGivesHeaderAndPadOnlyWhichDoesNotUnscramble) {
  std::string scrambled = "stale";
  // The old "stale" contents must be replaced and not appended to: the size check below allows
  // only header and pad.
  ASSERT_TRUE(EncryptStream(std::string_view(), scrambled));
  // Each byte is cast to unsigned char before multiplying, so header bytes above 127 do not become
  // negative factors.
  const std::size_t pad = std::size_t{static_cast<unsigned char>(scrambled[0])} *
                          static_cast<unsigned char>(scrambled[1]);
  EXPECT_EQ(scrambled.size(), 2 + pad);
  std::string plain = "kept";
  // Header and pad with nothing after them are refused, and the output string keeps what it held
  // before.
  EXPECT_FALSE(DecryptStream(scrambled, plain));
  EXPECT_EQ(plain, "kept");
}

TEST(StreamCrypt, RefusesWhatCannotBeUnscrambled) {
  const std::string header52 = "\x05\x02"s;
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string plain;
  };
  // With header 5,2 the pad needs 10 bytes. Seven are too few. Ten with nothing after fail, but
  // one trailing byte gives an empty result, since the last byte is dropped. With "\x52\n", 0x52
  // XOR pad[0] 0x11 = 0x43 gives "C". Header 5,0 is refused even with a payload, while 0,0 with
  // one trailing byte gives an empty result. 255 × 255 = 65025 pad bytes cannot fit in 1000.
  const std::vector<Case> cases = {
      {"empty", "", false, ""},
      {"one byte", "\x05"s, false, ""},
      {"pad cut short", header52 + kPad10.substr(0, 7), false, ""},
      {"header and pad alone", header52 + kPad10, false, ""},
      {"pad and last byte only", header52 + kPad10 + "\n", true, ""},
      {"pad, one byte, last byte", header52 + kPad10 + "\x52\n"s, true, "C"},
      {"no pad but payload", "\x05\x00xy"s, false, ""},
      {"no pad, last byte only", "\x00\x00\n"s, true, ""},
      {"largest header, short", "\xFF\xFF"s + std::string(1000, 'p'), false, ""},
  };
  for (const Case& c : cases) {
    // On any refusal the output must stay "unchanged", so the parser never leaves a partial
    // result.
    std::string plain = "unchanged";
    EXPECT_EQ(DecryptStream(c.bytes, plain), c.ok) << c.what;
    EXPECT_EQ(plain, c.ok ? c.plain : "unchanged") << c.what;
  }
}

TEST(StreamCrypt, StreamOverloadsStartFromTheBeginning) {
  std::stringstream source(kPlain);
  // Both overloads must rewind. The source is read whole from its start, and the scrambled stream
  // decrypts from its start even though its read position is at the end.
  source.seekg(7);  // a half-read source is still scrambled whole
  std::stringstream scrambled;
  ASSERT_TRUE(EncryptStream(source, scrambled));
  scrambled.seekg(0, std::ios::end);
  std::string plain;
  ASSERT_TRUE(DecryptStream(scrambled, plain));
  EXPECT_EQ(plain + "\n", kPlain);

  // Header 5,2 asks for 10 pad bytes and only one follows, so the stream overload refuses it just
  // as the string overload does.
  std::stringstream shortSource("\x05\x02\x01"s);
  EXPECT_FALSE(DecryptStream(shortSource, plain));
}

TEST(StreamCrypt, EncryptToFileReplacesTheFileAndLeavesNoTemporary) {
  // The folder name carries the process id, so test processes that run at the same time do not
  // share a folder.
  const fs::path dir = fs::temp_directory_path() / ("lumora_crypt_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "1.cld";
  // The old file is far longer than the new content. Decrypting it back to kPlain shows that none
  // of its 50000 bytes remain past the new content.
  std::ofstream(file, std::ios::binary) << std::string(50000, 'x');
  EncryptToFile(kPlain, file.string());

  std::ifstream in(file, std::ios::binary);
  std::string plain;
  ASSERT_TRUE(DecryptStream(in, plain));
  EXPECT_EQ(plain + "\n", kPlain);
  // Exactly one entry is left in the folder: the target file, with no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A target whose parent folder does not exist throws instead of returning quietly.
  EXPECT_THROW(EncryptToFile(kPlain, (dir / "missing" / "2.cld").string()), std::exception);
  fs::remove_all(dir);
}

}  // namespace
