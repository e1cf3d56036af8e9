#pragma once
// One keep-alive HTTP/1.1 connection of a simulated browser, driven by
// coroutines on a single-threaded io_context.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace wave {

struct HttpResult {
  // Empty when a reply arrived; otherwise "connect", "timeout", "closed",
  // "reset" or "io", so that errors can be counted by kind.
  std::string failure;
  int status = 0;
  std::string body;
  double millis = 0;  // from the first byte written to the last byte read

  bool ok() const { return failure.empty() && status == 200; }
};

class HttpConnection {
 public:
  HttpConnection(boost::asio::any_io_executor executor, boost::asio::ip::tcp::endpoint server,
                 std::chrono::milliseconds timeout);

  // GET when body is empty and contentType too; POST otherwise. A keep-alive
  // connection that the server closed while idle is reopened once, as a
  // browser does, without counting a failure.
  boost::asio::awaitable<HttpResult> request(std::string target, std::string body = {},
                                             std::string contentType = {});
  void close();

 private:
  boost::asio::awaitable<HttpResult> attempt(const std::string& target, const std::string& body,
                                             const std::string& contentType, bool& reused,
                                             bool& nothingRead);

  boost::beast::tcp_stream stream_;
  boost::asio::ip::tcp::endpoint server_;
  std::chrono::milliseconds timeout_;
  boost::beast::flat_buffer buffer_;
  bool open_ = false;
};

}  // namespace wave
