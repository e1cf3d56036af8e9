#pragma once
// Decoding of request parameters and document paths as browsers and the
// administrator program send them.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using ParamList = std::vector<std::pair<std::string, std::string>>;

// "%XX" escapes as bytes; "+" becomes a blank when plusIsSpace; "%uXXXX" as
// one UTF-16 unit (a high and a low surrogate in a row make one character).
// A malformed escape stays as it is.
std::string PercentDecode(std::string_view text, bool plusIsSpace, bool allowUnicodeEscape);

// Splits at "&" and decodes each piece into a name and a value (the text
// after the first "="; a piece without "=" has an empty value). Empty pieces
// are skipped.
ParamList DecodeParams(std::string_view text);

// The parameter list of a request: for a form-encoded POST the body's
// parameters, then the query's; otherwise the query's alone.
ParamList DecodeRequestParams(std::string_view method, std::string_view contentType,
                              std::string_view body, std::string_view query);

// The document path as the router sees it: percent escapes decoded, "+" kept.
std::string DecodePath(std::string_view path);
