#include "server/store/NameCollation.h"

#include <cstddef>
#include <cstdint>

#include "core/Text.h"

namespace {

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
    const std::uint32_t x = fold(lumora::NextCodePoint(a, i));
    const std::uint32_t y = fold(lumora::NextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}
