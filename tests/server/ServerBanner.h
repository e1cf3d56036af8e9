#pragma once
// What a kvxServer process says when it starts, for tests that start one on
// a free port (--port 0) and then need to know which.
#include <cstdlib>
#include <string>

namespace lumora::test {

// The port of the server's own address in its start banner
// (">> Адрес веб сервера:" then "http://host:PORT/"); 0 when missing or
// not yet complete.
inline int BannerPort(const std::string& out) {
  const std::string heading = ">> Адрес веб сервера:\n";
  const std::size_t at = out.find(heading);
  if (at == std::string::npos) return 0;
  const std::size_t end = out.find('\n', at + heading.size());
  if (end == std::string::npos) return 0;
  const std::string url = out.substr(at + heading.size(), end - at - heading.size());
  const std::size_t colon = url.rfind(':');
  if (colon == std::string::npos || url.size() < colon + 2 || url.back() != '/') return 0;
  return std::atoi(url.substr(colon + 1, url.size() - colon - 2).c_str());
}

}  // namespace lumora::test
