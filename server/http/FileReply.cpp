#include "server/http/FileReply.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "core/Text.h"

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string item = lumora::Trim(text.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

// The compressed form is another representation: its own tag, so that a
// cache never takes one for the other.
std::string GzipTag(const std::string& etag) { return etag.substr(0, etag.size() - 1) + "-gz\""; }

bool NotModified(const HttpRequest& request, const StaticFileCache::File& file) {
  const std::string ifNoneMatch = request.header("if-none-match");
  if (!ifNoneMatch.empty()) {
    for (std::string tag : SplitList(ifNoneMatch)) {
      if (lumora::StartsWith(tag, "W/")) tag.erase(0, 2);
      if (tag == "*" || tag == file.etag || tag == GzipTag(file.etag)) return true;
    }
    return false;
  }
  std::int64_t since = 0;
  // A date still to come is no copy the browser can have: a wrong clock, or
  // a guess at one. The file goes out whole.
  return ParseHttpDate(request.header("if-modified-since"), since) && since >= file.modified &&
         since <= static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  bool star = false;
  for (const std::string& item : SplitList(acceptEncoding)) {
    const std::size_t semi = item.find(';');
    const std::string name = lumora::AsciiLower(lumora::Trim(std::string_view(item).substr(0, semi)));
    bool allowed = true;
    if (semi != std::string::npos) {
      std::string param = lumora::AsciiLower(lumora::Trim(std::string_view(item).substr(semi + 1)));
      param.erase(std::remove(param.begin(), param.end(), ' '), param.end());
      // "q=0", "q=0.0", "q=0.000": refused.
      if (lumora::StartsWith(param, "q=0") && param.find_first_not_of("0.", 2) == std::string::npos)
        allowed = false;
    }
    if (name == "gzip" || name == "x-gzip") return allowed;
    if (name == "*") star = allowed;
  }
  return star;
}

std::string HttpDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool ParseHttpDate(std::string_view text, std::int64_t& seconds) {
  const std::string s = lumora::Trim(text);
  char day[4] = {}, month[4] = {}, zone[4] = {};
  int mday = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", day, &mday, month, &year, &hour, &minute, &second,
                  zone) != 8 ||
      std::string_view(zone) != "GMT")
    return false;
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::string_view(month) == kMonths[i]) mon = i;
  if (mon < 0 || mday < 1 || mday > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60) return false;
  std::tm tm{};
  tm.tm_mday = mday;
  tm.tm_mon = mon;
  tm.tm_year = year - 1900;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  seconds = static_cast<std::int64_t>(timegm(&tm));
  return true;
}

StaticFileCache::Bytes FileReplyBody(const HttpRequest& request, const StaticFileCache::FilePtr& file,
                                     HttpReply& reply) {
  // Pictures are named by their content and keep their long lifetime;
  // everything else is asked after each time (a "not modified" costs a few
  // bytes), so an updated installation reaches every browser at once.
  if (reply.cacheControl.empty()) reply.cacheControl = "no-cache";
  // Without validators (the file changed while it was read) it goes out
  // as read.
  if (file->etag.empty()) return {file, &file->bytes};
  const bool compressed = !file->gzip.empty() && AcceptsGzip(request.header("accept-encoding"));
  reply.headers.emplace_back("ETag", compressed ? GzipTag(file->etag) : file->etag);
  reply.headers.emplace_back("Last-Modified", HttpDate(file->modified));
  if (!file->gzip.empty()) reply.headers.emplace_back("Vary", "Accept-Encoding");
  if (NotModified(request, *file)) {
    static const auto kNothing = std::make_shared<const std::string>();
    reply.status = 304;
    return kNothing;
  }
  if (!compressed) return {file, &file->bytes};
  reply.headers.emplace_back("Content-Encoding", "gzip");
  return {file, &file->gzip};
}
