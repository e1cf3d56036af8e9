// MD5 digests against the test suite of RFC 1321.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Md5.h"
#include "core/Text.h"

namespace {

TEST(Md5, MatchesTheRfcTestSuiteInUpperCaseHex) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [text, hex] : cases) {
    EXPECT_EQ(lumora::Md5ToHex(lumora::Md5OfText(text)), hex) << text;
    EXPECT_EQ(lumora::Md5ToHex(lumora::Md5OfBuffer(text.data(), text.size())), hex) << text;
  }
}

TEST(Md5, DigestsBytesAsTheyAre) {
  // A NUL byte is part of the data, and the text form is never lower case.
  const std::string withNul("a\0b", 3);
  const std::string hex = lumora::Md5ToHex(lumora::Md5OfText(withNul));
  EXPECT_NE(hex, lumora::Md5ToHex(lumora::Md5OfText("ab")));
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(hex, lumora::AsciiLower(hex));
}

TEST(Md5, CyrillicTextIsDigestedAsWindows1251) {
  // "пароль" in Windows-1251 is EF E0 F0 EE EB FC.
  const std::string cp1251 = lumora::Utf8ToCp1251("пароль");
  EXPECT_EQ(cp1251, "\xEF\xE0\xF0\xEE\xEB\xFC");
  EXPECT_EQ(lumora::Md5ToHex(lumora::Md5OfText(cp1251)),
            lumora::Md5ToHex(lumora::Md5OfBuffer("\xEF\xE0\xF0\xEE\xEB\xFC", 6)));
  EXPECT_NE(lumora::Md5OfText(cp1251), lumora::Md5OfText("пароль"));
}

}  // namespace
