/*
 * Checks once, in the background, whether a newer version has been published. StartUpdateCheck
 * fills a TUpdateChecker with the proxy taken from http_proxy and hands it to a detached thread.
 * Execute calls FetchVersionInfo, which parses the address, sends one GET straight to the host or
 * through the proxy, strips a UTF-8 byte-order mark and splits the body into version and page
 * address. The result is logged, and onNewer is called only when CompareVersions returns 1 and the
 * page is an http or https address.
 */
#include "server/app/UpdateCheck.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/Text.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Deadlines for the connect step and for each of the write and read steps; together with a second
// read deadline they also bound the whole run of the event loop, 30 s.
constexpr std::chrono::seconds kConnectTimeout{10};
constexpr std::chrono::seconds kReadTimeout{10};
// Caps the response body the parser accepts, so a wrong address cannot make the check read an
// unbounded answer.
constexpr std::uint64_t kMaxVersionFile = 64 * 1024;

// Splits at every dot and keeps empty items, so "1..2" gives "1", "", "2" and "" gives one empty
// item.
std::vector<std::string> splitDots(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1)
    items.emplace_back(text.substr(start, dot - start));
  items.emplace_back(text.substr(start));
  return items;
}

// An item that ParseInt64 does not accept, an empty one included, compares as 0.
std::int64_t itemValue(const std::string& item) {
  std::int64_t value = 0;
  return lumora::ParseInt64(item, value) ? value : 0;
}

// Standard base64 with "=" padding, used for the Basic proxy credentials: "ab" packs to 0x616200
// and gives "YWI=".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

struct Address {
  std::string host;
  std::string port = "80";
  std::string target = "/";
};

// "http://host[:port][/path]"; false for anything else.
bool parseHttpUrl(const std::string& url, Address& address, std::string& error) {
  static constexpr std::string_view kScheme = "http://";
  if (lumora::AsciiLower(url.substr(0, kScheme.size())) != kScheme) {
    error = "only plain http addresses are supported: " + url;
    return false;
  }
  const std::string rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  // Without any "/", "?" or "#" the default target "/" stays.
  if (slash != std::string::npos) address.target = rest.substr(slash);
  // A target that begins with "?" or "#" gets a leading slash, so "host?x" requests "/?x".
  if (!address.target.empty() && address.target.front() != '/') address.target.insert(0, "/");
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  const std::size_t colon = authority.rfind(':');
  // A colon followed by "]" lies inside a bracketed IPv6 host, so "[::1]" alone keeps the default
  // port 80.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    address.port = authority.substr(colon + 1);
    authority.erase(colon);
  }
  if (authority.size() > 2 && authority.front() == '[' && authority.back() == ']')
    authority = authority.substr(1, authority.size() - 2);
  address.host = authority;
  std::int64_t port = 0;
  // The port must be a whole number from 1 to 65535, and the host must not be empty.
  if (address.host.empty() || !lumora::ParseInt64(address.port, port) || port <= 0 || port > 65535) {
    error = "malformed address: " + url;
    return false;
  }
  return true;
}

// One GET on a fresh connection; every step has its deadline.
bool httpGet(const std::string& connectHost, const std::string& connectPort, const std::string& target,
             const std::string& hostHeader, const std::string& proxyAuthorization, std::string& body,
             std::string& error) {
  // All the objects live on this stack frame and the handlers capture them by reference; each step
  // starts the next from its completion handler, so the chain runs on this thread inside run_for.
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, hostHeader);
  req.set(http::field::user_agent, "kvxServer");
  req.set(http::field::connection, "close");
  if (!proxyAuthorization.empty()) req.set(http::field::proxy_authorization, proxyAuthorization);
  http::response_parser<http::string_body> parser;
  // A body longer than the limit makes the read fail with a parser error, reported as "read: ...".
  parser.body_limit(kMaxVersionFile);
  // Set by the final handler or by any failure; still false after run_for means the overall
  // deadline ran out first.
  bool done = false;
  const auto fail = [&](const char* step, const beast::error_code& ec) {
    error = std::string(step) + ": " + ec.message();
    done = true;
  };

  resolver.async_resolve(connectHost, connectPort, [&](beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail("resolve", ec);
    stream.expires_after(kConnectTimeout);
    stream.async_connect(results, [&](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return fail("connect", ec);
      stream.expires_after(kReadTimeout);
      http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
        if (ec) return fail("write", ec);
        stream.expires_after(kReadTimeout);
        http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
          if (ec) return fail("read", ec);
          done = true;
        });
      });
    });
  });
  // The name look-up has no deadline of its own.
  ioc.run_for(kConnectTimeout + kReadTimeout + kReadTimeout);
  if (!done) {
    error = "timed out";
    return false;
  }
  // A failure handler left its message in error while also setting done.
  if (!error.empty()) return false;
  const auto& res = parser.get();
  // Only 2xx counts; a redirect or an error page fails with its status line as the message.
  if (res.result_int() < 200 || res.result_int() > 299) {
    error = "HTTP " + std::to_string(res.result_int()) + " " + std::string(res.reason());
    return false;
  }
  body = res.body();
  return true;
}

}  // namespace

void DetectProxyFrom(std::string_view value, bool& enabled, std::string& host, int& port) {
  enabled = false;
  host.clear();
  port = 0;
  std::string text = lumora::Trim(value);
  if (text.empty()) return;
  // Enabled as soon as the value is not blank, even when no host survives the parsing.
  enabled = true;
  // The environment names a proxy as an address: keep only host and port.
  if (const std::size_t scheme = text.find("://"); scheme != std::string::npos) {
    text.erase(0, scheme + 3);
    if (const std::size_t slash = text.find('/'); slash != std::string::npos) text.erase(slash);
    if (const std::size_t at = text.rfind('@'); at != std::string::npos) text.erase(0, at + 1);
  }
  host = text;
  if (host.empty()) return;
  if (const std::size_t list = host.find("http="); list != std::string::npos) {
    host.erase(0, list + 5);
    if (const std::size_t semicolon = host.find(';'); semicolon != std::string::npos) host.erase(semicolon);
  }
  // A port part that ParseInt32 rejects leaves port 0; the host is cut at the first colon either
  // way.
  if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
    std::int32_t number = 0;
    port = lumora::ParseInt32(host.substr(colon + 1), number) ? number : 0;
    host.erase(colon);
  }
}

void DetectProxy(bool& enabled, std::string& host, int& port) {
  const char* value = std::getenv("http_proxy");
  DetectProxyFrom(value != nullptr ? value : "", enabled, host, port);
}

void SplitVersionFile(std::string_view text, std::string& version, std::string& address) {
  version.clear();
  address.clear();
  std::size_t brk = text.find("\r\n");
  std::size_t width = 2;
  if (brk == std::string_view::npos) {
    width = 1;
    brk = text.find('\n');
    if (brk == std::string_view::npos) brk = text.find('\r');
  }
  if (brk == std::string_view::npos) return;
  version = text.substr(0, brk);
  address = text.substr(brk + width);
}

// Shorter versions are padded with "0" items, so "1.10" against "1.9" compares 10 with 9 and
// returns 1.
int CompareVersions(std::string_view newVersion, std::string_view oldVersion) {
  if (newVersion == oldVersion) return 0;
  std::vector<std::string> fresh = splitDots(newVersion);
  std::vector<std::string> old = splitDots(oldVersion);
  while (fresh.size() < old.size()) fresh.emplace_back("0");
  while (old.size() < fresh.size()) old.emplace_back("0");
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    const std::int64_t a = itemValue(fresh[i]);
    const std::int64_t b = itemValue(old[i]);
    if (a > b) return 1;
    if (a < b) return -1;
  }
  // Reached when every item is numerically equal although the texts differ, such as "1.0" and "1":
  // that counts as not newer.
  return -1;
}

bool FetchVersionInfo(const TProxySettings& proxy, const std::string& url, std::string& error,
                      std::string& address, std::string& version) {
  error.clear();
  address.clear();
  version.clear();
  std::string full = url;
  if (lumora::AsciiLower(full.substr(0, 4)) != "http") full.insert(0, "http://");
  Address target;
  if (!parseHttpUrl(full, target, error)) return false;
  const std::string hostHeader = target.port == "80" ? target.host : target.host + ":" + target.port;
  std::string body;
  try {
    bool ok = false;
    if (proxy.ProxyEnabled && !proxy.ProxyHost.empty()) {
      // Through a proxy the request names the whole address.
      const std::string authorization =
          proxy.ProxyUsername.empty() ? std::string()
                                      : "Basic " + base64(proxy.ProxyUsername + ":" + proxy.ProxyPassword);
      // A proxy without a port is reached on 80; DetectProxy never fills the user name, so no
      // Proxy-Authorization is sent by that path.
      const std::string port = std::to_string(proxy.ProxyPort > 0 ? proxy.ProxyPort : 80);
      ok = httpGet(proxy.ProxyHost, port, "http://" + hostHeader + target.target, hostHeader, authorization, body,
                   error);
    } else {
      ok = httpGet(target.host, target.port, target.target, hostHeader, {}, body, error);
    }
    if (!ok) return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  // A leading UTF-8 byte-order mark would otherwise become part of the version text.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
  SplitVersionFile(body, version, address);
  return true;
}

bool IsWebAddress(std::string_view address) {
  const std::string lower = lumora::AsciiLower(lumora::Trim(address));
  // The length checks demand at least one character after the scheme.
  return (lower.starts_with("http://") && lower.size() > 7) || (lower.starts_with("https://") && lower.size() > 8);
}

std::string UpdateQuestion(const std::string& oldVersion, const std::string& newVersion) {
  return "Вышло обновление программы. Текущая версия: " + oldVersion + ". Новая версия: " + newVersion + ". " +
         "Желаете узнать больше?";
}

// Passed is true whenever the fetch succeeded, newer version or not; the other outputs are cleared
// first so a failed run leaves no stale values.
void TUpdateChecker::Execute() {
  NewVersion.clear();
  DownloadURL.clear();
  ErrorMessage.clear();
  Passed = FetchVersionInfo(ProxySettings, CheckURL, ErrorMessage, DownloadURL, NewVersion);
  if (!Passed) {
    if (log) log("Проверка обновлений не выполнена: " + ErrorMessage);
    return;
  }
  // A version that is not strictly newer, or a page address that is not http or https, ends the
  // check silently.
  if (CompareVersions(NewVersion, OldVersion) != 1 || !IsWebAddress(DownloadURL)) return;
  if (log) log("Вышло обновление программы, версия " + NewVersion);
  if (onNewer) onNewer(UpdateNotice{OldVersion, NewVersion, lumora::Trim(DownloadURL)});
}

void StartUpdateCheck(const std::string& url, const std::string& version, LogFunction log,
                      UpdateCallback onNewer) {
  // The shared pointer copied into the lambda keeps the checker alive after the thread is detached
  // and this function has returned.
  auto checker = std::make_shared<TUpdateChecker>();
  DetectProxy(checker->ProxySettings.ProxyEnabled, checker->ProxySettings.ProxyHost,
              checker->ProxySettings.ProxyPort);
  checker->CheckURL = url;
  checker->OldVersion = version;
  checker->log = std::move(log);
  checker->onNewer = std::move(onNewer);
  std::thread([checker] {
    try {
      checker->Execute();
    } catch (...) {
      // A background check must never take the server down.
    }
  }).detach();
}

bool StartUpdateCheckFromSettings(ServerContext& ctx, const std::string& version, UpdateCallback onNewer) {
  // A setting of only spaces counts as empty and starts no check.
  const std::string url = lumora::Trim(ctx.settings.value(kUpdateUrlSetting));
  if (url.empty()) return false;
  StartUpdateCheck(url, version, ctx.log, std::move(onNewer));
  return true;
}
