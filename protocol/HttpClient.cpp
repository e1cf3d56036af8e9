/*
 * Performs one blocking HTTP/1.1 exchange per call over Boost.Beast and sorts whatever goes wrong
 * into Failure kinds. exchange builds the request, then drives resolve, connect, an optional TLS
 * handshake, write and read as a chain of completion handlers on a private io_context, whose run
 * returns when the chain ends. Each step re-arms an expiry before it starts, and only the first
 * failure recorded is kept. ParseServerAddress turns a URL into the host, port and base path put
 * in front of every target. CheckReply then classifies a received reply by its status and by the
 * server's "ERROR" and "MSG " body prefixes.
 */
#include "protocol/HttpClient.h"

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <optional>

#include "core/Text.h"

namespace lumora::protocol {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Bases and tests come back through the same client.
constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;
// The UTF-8 byte order mark, stripped by CheckReply before it looks at the body's first word.
const std::string kBom = "\xEF\xBB\xBF";

// A reply quoted in an error line: short and on one line.
std::string OneLine(std::string_view text) {
  std::string out(text.substr(0, 160));
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return Trim(out);
}

// A time-out is TimedOut; refusal, unreachable networks and failed name lookups are NoConnection;
// anything else, such as a reset in mid-transfer, is ConnectionLost.
Failure TransportFailure(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return Failure::TimedOut;
  if (ec == asio::error::connection_refused || ec == asio::error::host_unreachable ||
      ec == asio::error::network_unreachable || ec == asio::error::host_not_found ||
      ec == asio::error::host_not_found_try_again || ec == asio::error::no_data)
    return Failure::NoConnection;
  return Failure::ConnectionLost;
}

}  // namespace

const char* FailureName(Failure failure) {
  switch (failure) {
    case Failure::None: return "none";
    case Failure::BadAddress: return "bad address";
    case Failure::NoConnection: return "no connection";
    case Failure::TimedOut: return "timed out";
    case Failure::ConnectionLost: return "connection lost";
    case Failure::TlsFailed: return "TLS failed";
    case Failure::AccessDenied: return "access denied";
    case Failure::Throttled: return "throttled";
    case Failure::HttpStatus: return "HTTP status";
    case Failure::ServerError: return "server error";
    case Failure::ServerMessage: return "server message";
    case Failure::BadReply: return "bad reply";
    case Failure::Cancelled: return "cancelled";
  }
  return "unknown";
}

bool ParseServerAddress(std::string_view url, ServerAddress& address, std::string& error) {
  const std::string text = Trim(url);
  const std::string lower = AsciiLower(text);
  ServerAddress out;
  // The scheme is matched case-insensitively, but host and path are cut from the original text and
  // keep their case.
  out.secure = StartsWith(lower, "https://");
  if (!out.secure && !StartsWith(lower, "http://")) {
    error = "the server address must begin with http:// or https://";
    return false;
  }
  if (out.secure) out.port = 443;
  std::string_view rest = std::string_view(text).substr(out.secure ? 8 : 7);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.basePath = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.basePath.back() != '/') out.basePath += '/';
  bool hasPort = false;
  std::string_view port;
  // "[::1]:8080" gives host "::1" and port "8080"; "[::1]x" and an unclosed bracket are rejected.
  if (StartsWith(authority, "[")) {  // an IPv6 literal
    const std::size_t close = authority.find(']');
    const std::string_view after = close == std::string_view::npos ? "" : authority.substr(close + 1);
    if (close == std::string_view::npos || (!after.empty() && after[0] != ':')) {
      error = "the server address has a malformed [host]";
      return false;
    }
    out.host = std::string(authority.substr(1, close - 1));
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else {
    // The first colon splits host from port, so "h:" leaves an empty port, which the check below
    // rejects.
    const std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    hasPort = colon != std::string_view::npos;
    if (hasPort) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) {
    error = "the server address names no host";
    return false;
  }
  if (hasPort) {
    std::int32_t value = 0;
    // Digits only, so signs and blanks are refused whatever ParseInt32 would accept; the value
    // must lie in 1 to 65535.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos ||
        !ParseInt32(port, value) || value < 1 || value > 65535) {
      error = "the server address has no valid port: \"" + std::string(port) + "\"";
      return false;
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  // The caller's address changes only on success.
  address = std::move(out);
  return true;
}

HttpClient::HttpClient(ServerAddress address, ClientOptions options)
    : address_(std::move(address)), options_(std::move(options)) {}

HttpResponse HttpClient::get(std::string_view target) const { return exchange(false, target, {}, {}); }

HttpResponse HttpClient::post(std::string_view target, std::string body, std::string contentType) const {
  return exchange(true, target, std::move(body), std::move(contentType));
}

HttpResponse HttpClient::exchange(bool post, std::string_view target, std::string body,
                                  std::string contentType) const {
  HttpResponse out;
  if (address_.host.empty()) {
    out.failure = Failure::BadAddress;
    out.error = "no server address";
    return out;
  }
  // A leading slash is dropped so the base path's own trailing slash is not doubled.
  if (StartsWith(target, "/")) target.remove_prefix(1);
  const std::string path = address_.basePath + std::string(target);
  // An IPv6 literal goes in brackets wherever a port follows it.
  const std::string hostName =
      address_.host.find(':') == std::string::npos ? address_.host : "[" + address_.host + "]";
  const std::string where = hostName + ":" + std::to_string(address_.port);
  // Only the first failure is kept. The error names the path without its query, so the line
  // carries the command, not its parameters.
  const auto fail = [&out, &path](Failure failure, const std::string& why) {
    if (out.failure != Failure::None) return;
    out.failure = failure;
    out.error = path.substr(0, path.find('?')) + ": " + why;
  };

  // 11 is HTTP/1.1.
  http::request<http::string_body> request{post ? http::verb::post : http::verb::get, path, 11};
  const std::uint16_t defaultPort = address_.secure ? 443 : 80;
  // The Host header carries the port only when it is not the scheme's default.
  request.set(http::field::host, address_.port == defaultPort ? hostName : where);
  // One request per connection: the reply ends with the socket shut down, not kept alive.
  request.set(http::field::connection, "close");
  if (!options_.adminKey.empty()) request.set("X-Lumora-Key", options_.adminKey);
  if (post) {
    request.set(http::field::content_type, contentType);
    request.body() = std::move(body);
    // Sets Content-Length from the body.
    request.prepare_payload();
  }

  // Each call gets its own io_context, and every handler below runs on the calling thread inside
  // io.run.
  asio::io_context io;
  tcp::resolver resolver(io);
  asio::steady_timer resolveTimer(io);
  // The request goes over the plain stream, or over TLS on top of it; the
  // time-outs are always the TCP layer's.
  std::optional<ssl::context> tls;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  if (address_.secure) {
    tls.emplace(ssl::context::tls_client);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls->set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    // A missing system certificate store is not an error here; a caFile, when given, adds to it
    // and must load.
    tls->set_default_verify_paths(ec);
    if (!options_.caFile.empty()) {
      tls->load_verify_file(options_.caFile, ec);
      if (ec) {
        fail(Failure::TlsFailed, "cannot read the certificates in " + options_.caFile + ": " + ec.message());
        return out;
      }
    }
    secure.emplace(io, *tls);
    // The peer's certificate must match the host as configured, not merely chain to a trusted
    // root.
    secure->set_verify_callback(ssl::host_name_verification(address_.host));
    // Name-based virtual hosts pick their certificate by the name sent;
    // an address literal is not sent.
    beast::error_code notAnAddress;
    asio::ip::make_address(address_.host, notAnAddress);
    if (notAnAddress) SSL_set_tlsext_host_name(secure->native_handle(), address_.host.c_str());
  } else {
    plain.emplace(io);
  }
  // Expiries are set on the TCP layer in both cases, so one timer covers plain and TLS traffic.
  beast::tcp_stream& lowest = secure ? beast::get_lowest_layer(*secure) : *plain;
  // Runs body with whichever stream this request uses.
  const auto withStream = [&](auto&& use) {
    if (secure) use(*secure);
    else use(*plain);
  };

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A reply body above 256 MiB fails the read instead of being buffered.
  parser.body_limit(kBodyLimit);
  bool resolveTimedOut = false;

  const auto onRead = [&](const beast::error_code& ec, std::size_t) {
    if (ec) return fail(TransportFailure(ec), "reading the reply: " + ec.message());
    const auto& reply = parser.get();
    out.status = static_cast<int>(reply.result_int());
    for (const auto& field : reply)
      out.headers.emplace_back(AsciiLower(std::string(field.name_string())), std::string(field.value()));
    out.contentType = std::string(reply[http::field::content_type]);
    out.body = reply.body();
    // The reply is complete; with "Connection: close" nothing more is owed
    // either way, so TLS is not shut down politely.
    beast::error_code ignored;
    lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
  };
  const auto onWrite = [&](const beast::error_code& ec, std::size_t) {
    if (ec) return fail(TransportFailure(ec), "sending the request: " + ec.message());
    // Re-armed after the write, so the write and the read each get the full readTimeout.
    lowest.expires_after(options_.readTimeout);
    withStream([&](auto& stream) { http::async_read(stream, buffer, parser, onRead); });
  };
  const auto sendRequest = [&] {
    lowest.expires_after(options_.readTimeout);
    withStream([&](auto& stream) { http::async_write(stream, request, onWrite); });
  };
  const auto onHandshake = [&](const beast::error_code& ec) {
    if (ec == beast::error::timeout) return fail(Failure::TimedOut, "TLS with " + where + ": " + ec.message());
    if (ec) return fail(Failure::TlsFailed, "no trusted TLS connection with " + where + ": " + ec.message());
    sendRequest();
  };
  const auto onConnect = [&](const beast::error_code& ec, const tcp::endpoint&) {
    if (ec) {
      const Failure f = ec == beast::error::timeout ? Failure::TimedOut : Failure::NoConnection;
      return fail(f, "cannot connect to " + where + ": " + ec.message());
    }
    if (!secure) return sendRequest();
    // The handshake shares the connect time-out, not the read time-out.
    lowest.expires_after(options_.connectTimeout);
    secure->async_handshake(ssl::stream_base::client, onHandshake);
  };
  const auto onResolve = [&](const beast::error_code& ec, const tcp::resolver::results_type& results) {
    // The resolver has no expiry of its own; this timer cancels it, and resolveTimedOut tells a
    // time-out apart from a failed lookup.
    resolveTimer.cancel();
    if (ec) {
      return fail(resolveTimedOut ? Failure::TimedOut : Failure::NoConnection,
                  "cannot find " + address_.host + ": " + ec.message());
    }
    lowest.expires_after(options_.connectTimeout);
    lowest.async_connect(results, onConnect);
  };

  resolveTimer.expires_after(options_.connectTimeout);
  resolveTimer.async_wait([&](const beast::error_code& ec) {
    // An error here means onResolve cancelled the timer, so the lookup finished in time.
    if (ec) return;
    resolveTimedOut = true;
    resolver.cancel();
  });
  resolver.async_resolve(address_.host, std::to_string(address_.port), onResolve);
  // Returns once no handler is pending; the handlers capture locals by reference, which stay alive
  // until this function returns.
  io.run();
  return out;
}

// Only a positive number of seconds counts, and the first valid header wins; a date, zero or junk
// gives 0.
int HttpResponse::retryAfterSeconds() const {
  for (const auto& [name, value] : headers) {
    std::int32_t seconds = 0;
    if (name == "retry-after" && ParseInt32(Trim(value), seconds) && seconds > 0) return seconds;
  }
  return 0;
}

Failure CheckReply(const HttpResponse& response, std::string& error) {
  // A reply that never arrived passes on its transport failure and error text unchanged.
  if (!response.received()) {
    error = response.error;
    return response.failure;
  }
  std::string_view body = response.body;
  if (StartsWith(body, kBom)) body.remove_prefix(kBom.size());
  // Status is judged before the body, so a 403 whose body starts with "ERROR" is AccessDenied, not
  // ServerError.
  if (response.status == 403) {
    error = "access denied: " + OneLine(body);
    return Failure::AccessDenied;
  }
  if (response.status == 429) {
    error = "too many attempts: " + OneLine(body);
    return Failure::Throttled;
  }
  if (response.status != 200) {
    error = "HTTP " + std::to_string(response.status) + " " + OneLine(body);
    return Failure::HttpStatus;
  }
  if (StartsWith(body, "ERROR")) {
    error = OneLine(body);
    return Failure::ServerError;
  }
  // The space is part of the prefix; the error is the text after it.
  if (StartsWith(body, "MSG ")) {
    error = OneLine(body.substr(4));
    return Failure::ServerMessage;
  }
  // Cleared on success so a reused string carries no old message.
  error.clear();
  return Failure::None;
}

}  // namespace lumora::protocol
