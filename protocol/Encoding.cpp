/*
 * Percent-encodes strings byte by byte and joins name/value pairs into a form body. Kept decides,
 * for each KeptBytes set, which bytes pass through unchanged.
 */
#include "protocol/Encoding.h"

namespace lumora::protocol {

namespace {

bool Kept(unsigned char c, KeptBytes kept) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  if (kept == KeptBytes::Letters) return false;
  return (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string PercentEncode(std::string_view text, KeptBytes kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Worst case: every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so a UTF-8 byte such as 0xD0 indexes kHex as 13 and 0 and gives "%D0".
    const auto c = static_cast<unsigned char>(ch);
    if (Kept(c, kept)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string FormBody(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // No fields give an empty string; an empty value gives "name=".
    if (!out.empty()) out += '&';
    out += PercentEncode(name);
    out += '=';
    out += PercentEncode(value);
  }
  return out;
}

}  // namespace lumora::protocol
