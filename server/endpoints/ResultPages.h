#pragma once
// Pupils' result pages and the administrator's reports as the browser gets
// them.
#include <string>
#include <string_view>

// A result page or report, by the request's own normalised path (so that
// the folder the server is installed in never makes every file one).
bool IsResultPage(const std::string& path, const std::string& ext);

// A result page's text as sent: image tags rewritten for the browser, UTF-8
// with byte-order mark, every line ending CR LF.
std::string ResultPageBody(std::string_view fileText);
