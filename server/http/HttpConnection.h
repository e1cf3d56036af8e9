#pragma once
// One client's connection: reads each request's header, applies the body
// limits, reads the body, hands the request to a worker (or the quick
// handler) and has its reply written; then waits for the next request on a
// kept-alive connection. Runs on one I/O thread; private to server/http.
#include <memory>
#include <optional>
#include <string>

#include "server/http/ListenerCore.h"
#include "server/http/ReplyWriter.h"

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // clientKey: what the connection counts against its client's limit
  // (empty: not counted); released when the connection goes.
  HttpConnection(httpcore::Socket socket, HttpListener::Impl& owner, std::string clientKey = {});
  ~HttpConnection();

  void start();
  // Runs on the connection's I/O thread.
  void close();
  httpcore::Executor executor() { return stream_.get_executor(); }

 private:
  // Runs step on the connection's I/O thread; an exception from it ends
  // this connection only.
  template <class Step>
  void guarded(const char* where, Step&& step) noexcept {
    try {
      step();
    } catch (...) {
      owner_.report(where, std::current_exception());
      try {
        close();
      } catch (...) {
      }
    }
  }

  void readHeader(bool first);
  void onHeader(httpcore::beast::error_code ec);
  // The body may come: "100 Continue" when the client waits for it, then
  // the body itself.
  void continueBody();
  void readBody();
  // Asks the listener's allowBody on a worker; refuses or reads the body.
  void checkBeforeBody(const std::string& path);
  // The header-only request the handlers see (no body, no parameters).
  HttpRequest headerRequest() const;
  // False when the header's framing is refused: Transfer-Encoding other than
  // "chunked", or beside Content-Length.
  bool framingAccepted() const;
  // The body is never read past the limit: the client gets a clear answer
  // and the connection ends, since the rest of its body is not wanted.
  void replyTooLarge(std::size_t limit);
  void replyAndClose(httpcore::http::status status, std::string text);
  void dispatch();
  // False when the quick handler could not answer (or threw): the request
  // then goes to a worker as usual.
  bool answerInline(const HttpRequest& request, bool head, bool keepAlive, unsigned version);
  void writeReply(HttpReply& reply, bool head, bool keepAlive, unsigned version);
  void afterWrite(httpcore::beast::error_code ec, bool keepAlive);

  httpcore::Stream stream_;
  HttpListener::Impl& owner_;
  ReplyWriter writer_;
  httpcore::beast::flat_buffer buffer_;
  std::optional<httpcore::http::request_parser<httpcore::http::string_body>> parser_;
  std::size_t bodyLimit_ = 0;  // the request's own, once its header is read
  bool counted_ = false;       // in owner_.inFlight until its reply is written
  std::string clientKey_;
};
