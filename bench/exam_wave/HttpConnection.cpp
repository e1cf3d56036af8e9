/*
 * Implements HttpConnection over a Beast tcp_stream and one flat_buffer that all requests share.
 * request calls attempt, and calls it a second time only in one case: the socket had been open
 * before, the failure came before any byte of the response was parsed, and the failure was not a
 * timeout. attempt connects only when open_ is false, writes one HTTP/1.1 GET or POST and reads
 * one response. Any connect, write or read error is classified by failureKind and then closes the
 * connection, so the next call reconnects.
 */
#include "bench/exam_wave/HttpConnection.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

namespace wave {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Maps Beast and Asio error codes to the short failure kinds that callers count. Any code not
// matched here is reported as "io".
std::string failureKind(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return "timeout";
  if (ec == http::error::end_of_stream || ec == asio::error::eof) return "closed";
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe) return "reset";
  if (ec == asio::error::connection_refused) return "connect";
  return "io";
}

}  // namespace

HttpConnection::HttpConnection(asio::any_io_executor executor, asio::ip::tcp::endpoint server,
                               std::chrono::milliseconds timeout)
    : stream_(std::move(executor)), server_(server), timeout_(timeout) {}

void HttpConnection::close() {
  // Errors from shutdown, for example on a socket that never connected, are ignored. Clearing
  // buffer_ keeps leftover bytes of an old response from being parsed as the next one.
  boost::system::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
  buffer_.clear();
  open_ = false;
}

asio::awaitable<HttpResult> HttpConnection::request(std::string target, std::string body,
                                                    std::string contentType) {
  bool reused = false;
  bool nothingRead = false;
  HttpResult result = co_await attempt(target, body, contentType, reused, nothingRead);
  // A failure on a fresh connection, a reply that was partly read, or a timeout is returned as it
  // is, so the caller sees exactly one failure for the request.
  if (!result.failure.empty() && reused && nothingRead && result.failure != "timeout")
    result = co_await attempt(target, body, contentType, reused, nothingRead);
  co_return result;
}

asio::awaitable<HttpResult> HttpConnection::attempt(const std::string& target, const std::string& body,
                                                    const std::string& contentType, bool& reused,
                                                    bool& nothingRead) {
  HttpResult result;
  boost::system::error_code ec;
  const auto started = std::chrono::steady_clock::now();
  // reused reflects the state before this attempt. After any failure close() clears open_, so a
  // second attempt always reconnects and reports reused as false.
  reused = open_;
  nothingRead = true;
  if (!open_) {
    // expires_after sets a deadline for the next operation only. It is set again before connect,
    // write and read, so each of these steps gets the full timeout.
    stream_.expires_after(timeout_);
    co_await stream_.async_connect(server_, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      result.failure = ec == beast::error::timeout ? "timeout" : "connect";
      close();
      co_return result;
    }
    // TCP_NODELAY sends small requests without waiting to coalesce them. This call's outcome is
    // overwritten in ec by the write that follows.
    stream_.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    open_ = true;
  }

  // The request is a POST when either a body or a content type is given. A content type with an
  // empty body still goes out as a POST, with the Content-Length that prepare_payload sets.
  const bool post = !body.empty() || !contentType.empty();
  http::request<http::string_body> req{post ? http::verb::post : http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::connection, "keep-alive");
  if (post) {
    req.set(http::field::content_type, contentType);
    req.body() = body;
    req.prepare_payload();
  }
  stream_.expires_after(timeout_);
  co_await http::async_write(stream_, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    result.failure = failureKind(ec);
    close();
    co_return result;
  }

  http::response_parser<http::string_body> parser;
  // Response bodies of up to 64 MiB are accepted; a larger one makes the read fail.
  parser.body_limit(64 * 1024 * 1024);
  co_await http::async_read(stream_, buffer_, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    // got_some reports whether any part of the response was parsed. Only a read that parsed
    // nothing lets request try a second time.
    nothingRead = !parser.got_some();
    result.failure = failureKind(ec);
    close();
    co_return result;
  }
  nothingRead = false;
  auto response = parser.release();
  result.status = static_cast<int>(response.result_int());
  result.body = std::move(response.body());
  // The time is counted from the start of attempt, so it includes a connect when one was needed.
  result.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // When the response does not allow keep-alive, the connection is closed now, so the next request
  // opens a new one.
  if (!response.keep_alive()) close();
  co_return result;
}

}  // namespace wave
