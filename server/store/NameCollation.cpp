#include "server/store/NameCollation.h"

#include <cstddef>
#include <cstdint>

namespace {

// The next code point of text at i (advancing i); a byte that starts no
// valid sequence stands for itself.
std::uint32_t nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  const std::size_t length = c < 0x80            ? 1
                             : (c & 0xE0) == 0xC0 ? 2
                             : (c & 0xF0) == 0xE0 ? 3
                             : (c & 0xF8) == 0xF0 ? 4
                                                  : 0;
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return c;
  }
  std::uint32_t cp = c & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3Fu);
  }
  i += length;
  return cp;
}

// Lower case for Latin and Cyrillic letters; "ё" and "Ё" become "е".
std::uint32_t fold(std::uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;  // А–Я
  if (cp >= 0x0400 && cp <= 0x040F) cp += 0x50;        // Ѐ–Џ to ѐ–џ
  if (cp == 0x0451) return 0x0435;                     // ё
  return cp;
}

}  // namespace

int CompareNames(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::uint32_t x = fold(nextCodePoint(a, i));
    const std::uint32_t y = fold(nextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}
