// Text conversions that the stored formats depend on.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/Text.h"

using namespace std::string_literals;

namespace {

// The cases cover UTF-8 sequences of one to four bytes. For the four-byte one, U+1F600 − 0x10000 =
// 0xF600 splits into a high part 0x3D → 0xD83D and a low part 0x200 → 0xDE00. U+10FFFF is the
// highest code point and gives DBFF DFFF.
TEST(Text, Utf16RoundTripIncludingSurrogatePairs) {
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"", u""},
      {"abc", u"abc"},
      {"Ёжик ё", u"\u0401\u0436\u0438\u043A \u0451"},
      {"€ №", u"\u20AC \u2116"},
      {"😀x", u"\xD83D\xDE00x"},
      {"\U0010FFFF", u"\xDBFF\xDFFF"},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(lumora::Utf8ToUtf16(utf8), utf16) << utf8;
    EXPECT_EQ(lumora::Utf16ToUtf8(utf16), utf8) << utf8;
  }
}

TEST(Text, BrokenInputBecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A lone surrogate in UTF-16, either half.
  EXPECT_EQ(lumora::Utf16ToUtf8(u"a\xD83D"), "a" + fffd);
  // A low surrogate with no high surrogate before it is replaced in the same way, and decoding
  // goes on with 'z'.
  EXPECT_EQ(lumora::Utf16ToUtf8(u"\xDE00z"), fffd + "z");
  // Stray continuation byte, overlong form, encoded surrogate, cut sequence.
  EXPECT_EQ(lumora::Utf8ToUtf16("\x80"s), u"\xFFFD");
  // The overlong two-byte form yields a single U+FFFD, not one per byte.
  EXPECT_EQ(lumora::Utf8ToUtf16("\xC0\xAF"s), u"\xFFFD");
  // A three-byte sequence that encodes a surrogate is also one U+FFFD.
  EXPECT_EQ(lumora::Utf8ToUtf16("\xED\xA0\x80"s), u"\xFFFD");
  // A lead byte at the very end, with its continuation missing, becomes one U+FFFD after the text
  // that decoded correctly.
  EXPECT_EQ(lumora::Utf8ToUtf16("ab\xD0"s), u"ab\xFFFD");
}

TEST(Text, Windows1251OfCyrillic) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"АЯая", "\xC0\xDF\xE0\xFF"},
      {"Ёё", "\xA8\xB8"},
      {"№ €", "\xB9 \x88"},
      {"abc 123", "abc 123"},
      {"中a😀", "?a?"},
      {"\xFF"s, "?"},
  };
  // Characters the code page lacks become one '?' each, whatever their UTF-8 length, so a
  // four-byte character also gives one '?'. An invalid byte such as 0xFF gives '?' too.
  for (const auto& [utf8, cp1251] : cases) EXPECT_EQ(lumora::Utf8ToCp1251(utf8), cp1251) << utf8;
}

TEST(Text, TrimRemovesBlanksAndControlCharacters) {
  // Blanks and control bytes such as 0x01 go from both ends, while the space inside "a b" stays.
  EXPECT_EQ(lumora::Trim(" \t\r\n a b \x01\r\n"), "a b");
  // Text made only of blanks trims to an empty string.
  EXPECT_EQ(lumora::Trim("   "), "");
  // The UTF-8 byte-order mark is not treated as blank: it stays at the front.
  EXPECT_EQ(lumora::Trim("\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");
}

TEST(Text, Replacements) {
  // The scan resumes after each replacement, so "[/img]" is left alone and both "[img]" are
  // replaced.
  EXPECT_EQ(lumora::ReplaceAll("[img]a[/img][img]b", "[img]", "<"), "<a[/img]<b");
  // Inserted text is not scanned again: "aaa" becomes six a's and does not grow without end.
  EXPECT_EQ(lumora::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  // ReplaceAll matches case exactly, so "Msg" is kept.
  EXPECT_EQ(lumora::ReplaceAll("Msg msg", "msg", "x"), "Msg x");
  // An empty pattern changes nothing, in both the case-sensitive and the NoCase form.
  EXPECT_EQ(lumora::ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(lumora::ReplaceAllNoCase("[MSG] and [msg] and [Msg]", "[msg]", "ok"), "ok and ok and ok");
  // The ASCII pattern matches whatever its case, and the Cyrillic text after the match is kept
  // byte for byte.
  EXPECT_EQ(lumora::ReplaceAllNoCase("[Quests]Тест", "[QUESTS]", "[quests]"), "[quests]Тест");
  EXPECT_EQ(lumora::ReplaceAllNoCase("abc", "", "x"), "abc");
}

TEST(Text, LowerCaseCoversCyrillic) {
  // LowerCase maps Cyrillic capitals, Ё and Ђ among them, as well as ASCII letters.
  EXPECT_EQ(lumora::LowerCase("ИВАНОВ Ёж Ђ Abc"), "иванов ёж ђ abc");
  EXPECT_EQ(lumora::LowerCase("уже ё"), "уже ё");
  // The Ascii forms change only A–Z or a–z and leave Cyrillic letters as they are.
  EXPECT_EQ(lumora::AsciiLower("ABC Ж"), "abc Ж");
  EXPECT_EQ(lumora::AsciiUpper("abc ж"), "ABC ж");
}

TEST(Text, IntegersAreParsedStrictly) {
  struct Case {
    std::string text;
    bool ok;
    std::int64_t value;
  };
  // At most one sign is allowed, with no blanks and no decimal, hex or exponent forms. The int64
  // minimum is accepted, while max + 1 is refused as overflow.
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"+42", true, 42},
      {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-5", false, 0},
      {"-+5", false, 0},
      {"++5", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"5x", false, 0},
      {"1.0", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
  };
  for (const Case& c : cases) {
    // The value starts at 7, so every refused case can prove the parser leaves its output
    // unwritten.
    std::int64_t value = 7;
    EXPECT_EQ(lumora::ParseInt64(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 7) << c.text;
  }
  // The 32-bit parser keeps the same rules within its own range: the minimum is accepted, max + 1
  // and a double sign are refused.
  std::int32_t small = 0;
  EXPECT_TRUE(lumora::ParseInt32("-2147483648", small));
  EXPECT_EQ(small, std::numeric_limits<std::int32_t>::min());
  EXPECT_FALSE(lumora::ParseInt32("2147483648", small));
  EXPECT_FALSE(lumora::ParseInt32("+-1", small));
}

TEST(Text, PrefixAndSuffix) {
  EXPECT_TRUE(lumora::StartsWith("kvxbase", "kvx"));
  // A prefix longer than the text gives false and reads nothing past the end.
  EXPECT_FALSE(lumora::StartsWith("kv", "kvx"));
  EXPECT_TRUE(lumora::EndsWith("1.packbase", ".packbase"));
  EXPECT_FALSE(lumora::EndsWith("base", ".packbase"));
}

}  // namespace
