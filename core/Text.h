#pragma once
// Text helpers shared by every program. Texts are UTF-8 std::string; the
// stored formats need UTF-16 (container names) and Windows-1251 (digests).
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Invalid UTF-8 bytes become U+FFFD; unpaired surrogates likewise.
// Decodes the code point at text[i] (i < text.size()), advancing i past it;
// U+FFFD for bytes that are not UTF-8.
char32_t NextCodePoint(std::string_view text, std::size_t& i);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);

// Windows-1251 bytes of a UTF-8 text; characters outside it become '?'.
std::string Utf8ToCp1251(std::string_view text);

// Removes leading and trailing characters up to and including the space.
std::string Trim(std::string_view text);

// Replaces every occurrence, case-sensitively.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
// Replaces every occurrence, ignoring ASCII letter case.
std::string ReplaceAllNoCase(std::string text, std::string_view from, std::string_view to);

// Lower case of ASCII and Cyrillic letters (Ё included); other text as is.
std::string LowerCase(std::string_view text);
std::string AsciiLower(std::string_view text);
// Text shown on a page as text: "<", ">", "&" and '"' as entities, and "["
// too, so that the picture-tag rewriting of a served page never finds a tag
// in what a pupil typed or named.
std::string EscapeHtmlText(std::string_view text);
// Bytes as hexadecimal digits, two per byte, upper or lower case.
std::string HexEncode(const unsigned char* data, std::size_t size, bool upperCase);
// Hexadecimal digits of either case back to bytes; false, out untouched, for
// an odd length or any other character.
bool HexDecode(std::string_view hex, std::vector<unsigned char>& out);
std::string AsciiUpper(std::string_view text);

// Strict decimal integers: optional sign, digits only, no blanks, no overflow.
bool ParseInt64(std::string_view text, std::int64_t& value);
bool ParseInt32(std::string_view text, std::int32_t& value);

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

}  // namespace lumora
