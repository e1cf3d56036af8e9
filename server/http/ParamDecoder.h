#pragma once
// Decoding of request parameters and document paths as browsers and the
// administrator program send them.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using ParamList = std::vector<std::pair<std::string, std::string>>;

// "%XX" escapes as bytes; "+" becomes a blank when plusIsSpace; "%uXXXX" as
// one UTF-16 unit (a high and a low surrogate in a row make one character).
// A malformed escape stays as it is.
std::string PercentDecode(std::string_view text, bool plusIsSpace, bool allowUnicodeEscape);

// What one request's parameters may hold. The largest real request, a
// 300-question answer sheet, is one parameter of under 1.5 MiB; a request
// past either limit is refused whole, so a body of "a&a&…" costs no more
// memory than its own size.
inline constexpr std::size_t kMaxRequestParams = 1000;
inline constexpr std::size_t kMaxDecodedParamBytes = 8u * 1024u * 1024u;  // names and values together

// Splits at "&" and decodes each piece into a name and a value (the text
// after the first "="; a piece without "=" has an empty value), appending
// to params. Empty pieces are skipped. False, with params cleared, as soon
// as params would hold more than kMaxRequestParams pairs or more than
// kMaxDecodedParamBytes of names and values.
bool DecodeParams(std::string_view text, ParamList& params);
// The same for a text known to be small (tests, the administrator's own
// tools): an empty list when it is over the limits.
ParamList DecodeParams(std::string_view text);

// The parameter list of a request: for a form-encoded POST the body's
// parameters, then the query's; otherwise the query's alone. False, with
// params empty, when the request is over the limits above.
bool DecodeRequestParams(std::string_view method, std::string_view contentType, std::string_view body,
                         std::string_view query, ParamList& params);
ParamList DecodeRequestParams(std::string_view method, std::string_view contentType,
                              std::string_view body, std::string_view query);

// The document path as the router sees it: percent escapes decoded, "+" kept.
std::string DecodePath(std::string_view path);
