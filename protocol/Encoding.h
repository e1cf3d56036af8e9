#pragma once
// Percent-encoding of query and form values. Every value is taken as UTF-8
// bytes and each byte outside the kept set becomes "%" and two upper-case
// hexadecimal digits, so Cyrillic text, the backslash of stored names (sent
// as %5C), "&", "=", "+", "%" and blanks all reach the server's decoder
// intact.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::protocol {

enum class KeptBytes {
  Unreserved,  // A-Z a-z 0-9 - _ . ~, as a browser's form values
  Letters,     // A-Z a-z only: the administrator program's data parameter
};

std::string PercentEncode(std::string_view text, KeptBytes kept = KeptBytes::Unreserved);

// The data parameter of action.cmd as the administrator program sends it:
// only ASCII letters stay as they are ("5А" goes as %35%D0%90).
inline std::string urlEncodeUtf8(std::string_view text) { return PercentEncode(text, KeptBytes::Letters); }

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "name=value&name=value", names and values percent-encoded: a query
// string or an application/x-www-form-urlencoded body.
std::string FormBody(const FormFields& fields);

}  // namespace lumora::protocol
