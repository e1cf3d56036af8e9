#pragma once
// How names and subjects compare in the store's lists and groupings: letter
// case ignored for Latin and Cyrillic letters, "Ё" with "Е", every other
// character by its code point. Registered on every connection under
// kNameCollation, so statements say "ORDER BY name COLLATE NAMES".
#include <string_view>

inline constexpr const char* kNameCollation = "NAMES";

// Negative, zero or positive as a sorts before, with or after b. Bytes that
// are not UTF-8 compare as U+FFFD, after every letter.
int CompareNames(std::string_view a, std::string_view b);
