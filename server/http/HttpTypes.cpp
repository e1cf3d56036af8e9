/*
 * Lookups on a request: parameters match names regardless of ASCII letter case, while headers
 * match by exact comparison against the lower-case names stored.
 */
#include "server/http/HttpTypes.h"

#include "core/Text.h"

namespace {

bool SameNameNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so names of unequal length are never lowered.
  return a.size() == b.size() && lumora::AsciiLower(a) == lumora::AsciiLower(b);
}

}  // namespace

std::string HttpRequest::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (SameNameNoCase(n, name)) return v;
  return {};
}

bool HttpRequest::hasParam(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (SameNameNoCase(n, name)) return true;
  return false;
}

std::string HttpRequest::header(std::string_view lowerName) const {
  for (const auto& [n, v] : headers)
    if (n == lowerName) return v;
  return {};
}
