/*
 * Runs one client connection through its requests over Boost.Beast: a header is read under a
 * timeout, its framing and the endpoint's body limit are checked, a worker may decide before the
 * body is read whether to read it at all, and then the body is read. A GET or HEAD is first
 * offered to the quick handler on the I/O thread; anything else goes to a worker, whose reply is
 * posted back to the connection's executor for writing. The owner's in-flight count, connection
 * list and client registration are shared, and counted_ keeps the count balanced. Each async step
 * holds shared_from_this, so the connection lives until its last handler ends.
 */
#include "server/http/HttpConnection.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/Text.h"
#include "server/http/ParamDecoder.h"  // DecodePath
#include "server/http/ReplyTexts.h"

using namespace httpcore;

static_assert(kHttpHeaderLimit + 2 < std::numeric_limits<std::uint16_t>::max());

// writer_ writes on stream_ and uses the body timeout as its write timeout.
HttpConnection::HttpConnection(Socket socket, HttpListener::Impl& owner, std::string clientKey)
    : stream_(std::move(socket)), owner_(owner), writer_(stream_, owner.options.bodyTimeout),
      clientKey_(std::move(clientKey)) {}

// Runs once the last reference from a pending handler is gone, so it also covers requests whose
// read or write failed.
HttpConnection::~HttpConnection() {
  // A request that failed on its way still counts as answered, or stop
  // would wait for it.
  if (counted_) owner_.requestDone();
  owner_.removeConnection(this);
  owner_.releaseClient(clientKey_);
}

void HttpConnection::start() {
  // When the owner does not register the connection, it is closed at once and no header is read.
  if (!owner_.addConnection(this, weak_from_this())) return close();
  readHeader(true);
}

void HttpConnection::close() {
  beast::error_code ec;
  // Send is shut down before closing so the peer sees the end of data. The error_code overloads
  // keep a socket that is already gone from throwing.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.close();
}

void HttpConnection::readHeader(bool first) {
  // A Beast parser holds only one message, so each request gets a new one, and the limits are set
  // again on it.
  parser_.emplace();
  parser_->header_limit(kHttpHeaderLimit);
  parser_->body_limit(owner_.options.bodyLimit);
  // This is remembered so that a later body_limit error can name the limit that applied, which may
  // be the endpoint's.
  bodyLimit_ = owner_.options.bodyLimit;
  // The first request on a connection gets the header timeout. Later ones get the keep-alive
  // timeout for the idle wait between requests.
  stream_.expires_after(first ? owner_.options.headerTimeout : owner_.options.keepAliveTimeout);
  http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->guarded("reading a request header", [&] { self->onHeader(ec); });
  });
}

void HttpConnection::onHeader(beast::error_code ec) {
  if (ec == http::error::body_limit) return replyTooLarge(owner_.options.bodyLimit);
  if (ec == http::error::header_limit)
    return replyAndClose(http::status::request_header_fields_too_large,
                         "Request header too large: the limit is " + std::to_string(kHttpHeaderLimit / 1024) + " KiB");
  // A body whose length two fields tell differently could be read as two
  // requests by one party and as one by another: refused, never guessed.
  if (ec == http::error::bad_transfer_encoding || ec == http::error::bad_content_length ||
      (!ec && !framingAccepted()))
    return replyAndClose(http::status::bad_request,
                         "Bad request: Transfer-Encoding must be \"chunked\" alone, without Content-Length");
  // Any other read error, including the timeout expiring, ends the connection without a reply.
  if (ec) return close();
  // A request without a body (a plain GET, say) is already complete after its header.
  if (parser_->is_done()) return dispatch();
  const auto& req = parser_->get();
  std::string_view target(req.target().data(), req.target().size());
  const std::string path = DecodePath(target.substr(0, target.find('?')));
  // The header said how long the body is before the endpoint was known:
  // the endpoint's own limit is applied now, before any body byte is read
  // (a chunked body is held to it chunk by chunk).
  if (owner_.options.bodyLimitFor) {
    // The endpoint's limit can only lower the global one. With a 10 MiB global limit and 1 MiB
    // from bodyLimitFor, a Content-Length of 2 MiB gets 413 naming 1 MiB before any body byte is
    // read.
    const std::size_t limit = std::min(owner_.options.bodyLimitFor(path), owner_.options.bodyLimit);
    if (parser_->content_length() && *parser_->content_length() > limit) return replyTooLarge(limit);
    parser_->body_limit(limit);
    bodyLimit_ = limit;
  }
  if (owner_.options.allowBody && owner_.options.checksBeforeBody && owner_.options.checksBeforeBody(path))
    return checkBeforeBody(path);
  continueBody();
}

bool HttpConnection::framingAccepted() const {
  const auto& req = parser_->get();
  const auto te = req.find(http::field::transfer_encoding);
  if (te == req.end()) return true;
  // Two Transfer-Encoding fields, or one alongside Content-Length, are refused whatever their
  // values.
  if (req.count(http::field::transfer_encoding) > 1 || req.find(http::field::content_length) != req.end())
    return false;
  // After trimming and lowering, only exactly "chunked" passes: "CHUNKED " is accepted, "gzip,
  // chunked" is refused.
  const std::string value = lumora::AsciiLower(lumora::Trim(ToString(te->value())));
  return value == "chunked";
}

// Builds the request from the header alone, without body, for the allowBody check. Unlike
// dispatch, it never looks at x-real-ip.
HttpRequest HttpConnection::headerRequest() const {
  const auto& req = parser_->get();
  HttpRequest request;
  request.method = ToString(req.method_string());
  std::string target = ToString(req.target());
  std::size_t q = target.find('?');
  request.path = DecodePath(target.substr(0, q));
  if (q != std::string::npos) request.query = target.substr(q + 1);
  for (const auto& field : req)
    request.headers.emplace_back(lumora::AsciiLower(ToString(field.name_string())), ToString(field.value()));
  request.contentType = ToString(req[http::field::content_type]);
  beast::error_code ec;
  auto remote = stream_.socket().remote_endpoint(ec);
  if (!ec) {
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    request.remoteAddress = address.to_string();
    request.remoteIsLoopback = address.is_loopback();
  }
  return request;
}

void HttpConnection::checkBeforeBody(const std::string&) {
  auto request = std::make_shared<HttpRequest>(headerRequest());
  const unsigned version = parser_->get().version();
  // Nothing is read while the decision is made; the body timeout starts
  // once reading does.
  stream_.expires_never();
  // allowBody may block, so it runs on a worker. Its answer is posted back to the connection's
  // executor, and the stream is only touched there.
  net::post(*owner_.workers, [self = shared_from_this(), request, version] {
    try {
      auto refusal = std::make_shared<HttpReply>();
      bool allowed = false;
      try {
        allowed = (*self).owner_.options.allowBody(*request, *refusal);
      } catch (...) {
        // A throwing allowBody counts as a refusal with status 500.
        self->owner_.report("checking " + request->path, std::current_exception());
        refusal->status = 500;
        refusal->setText(std::string(kHandlingError));
      }
      net::post(self->executor(), [self, refusal, allowed, version] {
        self->guarded("checking a request before its body", [&] {
          if (allowed) return self->continueBody();
          // The body stays unread, so the connection cannot carry another
          // request: it ends with this reply.
          self->writer_.write(*refusal, false, false, version, [self](beast::error_code) {
            self->guarded("refusing a request", [&] { self->close(); });
          });
        });
      });
    } catch (...) {
      self->owner_.report("checking a request", std::current_exception());
    }
  });
}

void HttpConnection::continueBody() {
  const auto& req = parser_->get();
  if (beast::iequals(req[http::field::expect], "100-continue")) {
    // A client sending Expect: 100-continue waits for this interim reply before sending its body.
    // cont is captured so the message outlives the async write.
    auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
    stream_.expires_after(owner_.options.bodyTimeout);
    http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
      self->guarded("answering 100-continue", [&] {
        if (e) return self->close();
        self->readBody();
      });
    });
    return;
  }
  readBody();
}

void HttpConnection::readBody() {
  stream_.expires_after(owner_.options.bodyTimeout);
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->guarded("reading a request body", [&] {
      // bodyLimit_ is the endpoint's limit when one was set, so a chunked body cut off midway gets
      // the same 413 text as a Content-Length that was too large.
      if (ec == http::error::body_limit) return self->replyTooLarge(self->bodyLimit_);
      if (ec) return self->close();
      self->dispatch();
    });
  });
}

void HttpConnection::replyTooLarge(std::size_t limit) {
  // Whole MiB, rounded down by integer division.
  replyAndClose(http::status::payload_too_large,
                "Request body too large: the limit is " + std::to_string(limit / (1024 * 1024)) + " MiB");
}

void HttpConnection::replyAndClose(http::status status, std::string text) {
  // The connection closes whether or not the refusal was written.
  writer_.writeRefusal(status, std::move(text), [self = shared_from_this()](beast::error_code) {
    self->guarded("refusing a request", [&] { self->close(); });
  });
}

void HttpConnection::dispatch() {
  http::request<http::string_body> req = parser_->release();
  {
    std::lock_guard lock(owner_.mutex);
    // Under the owner's mutex, since workers and other connections change the count too. counted_
    // makes afterWrite or the destructor, whichever comes first, take it back once.
    ++owner_.inFlight;
  }
  counted_ = true;
  const bool head = req.method() == http::verb::head;
  const bool keepAlive = req.keep_alive();
  const unsigned version = req.version();
  auto request = std::make_shared<HttpRequest>();
  request->method = ToString(req.method_string());
  std::string target = ToString(req.target());
  std::size_t q = target.find('?');
  request->path = DecodePath(target.substr(0, q));
  if (q != std::string::npos) request->query = target.substr(q + 1);
  // The quick handler needs the headers too: a cached file may go out
  // compressed, or as "not modified".
  for (const auto& field : req)
    request->headers.emplace_back(lumora::AsciiLower(ToString(field.name_string())), ToString(field.value()));
  // The quick handler gets no body, content type or remote address; dispatch fills these in only
  // when it declines.
  if ((head || req.method() == http::verb::get) && *owner_.quick && answerInline(*request, head, keepAlive, version))
    return;
  stream_.expires_never();  // the handler may take its time; nothing is read meanwhile
  request->contentType = ToString(req[http::field::content_type]);
  request->body = std::move(req.body());
  beast::error_code ec;
  auto remote = stream_.socket().remote_endpoint(ec);
  if (!ec) {
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    request->remoteAddress = address.to_string();
    request->remoteIsLoopback = address.is_loopback();
    const auto& proxies = owner_.options.trustedProxies;
    // X-Real-IP replaces the peer's address only when the peer is a listed proxy and the header
    // parses as an IP address. Otherwise the proxy's own address stays.
    if (std::find(proxies.begin(), proxies.end(), request->remoteAddress) != proxies.end()) {
      beast::error_code parseError;
      auto client = net::ip::make_address(lumora::Trim(ToString(req["x-real-ip"])), parseError);
      if (!parseError) {
        if (client.is_v6() && client.to_v6().is_v4_mapped())
          client = net::ip::make_address_v4(net::ip::v4_mapped, client.to_v6());
        request->remoteAddress = client.to_string();
        request->remoteIsLoopback = client.is_loopback();
      }
    }
  }
  // The parameters are the handler's to decode, on the worker: the I/O
  // thread only moves bytes.
  net::post(*owner_.workers, [self = shared_from_this(), request, head, keepAlive, version] {
    try {
      HttpReply reply;
      try {
        (*self->owner_.handler)(*request, reply);
      } catch (...) {
        self->owner_.report("handling " + request->path, std::current_exception());
        reply.setText(std::string(kHandlingError));
        reply.closeConnection = true;
      }
      net::post(self->executor(), [self, reply = std::move(reply), head, keepAlive, version]() mutable {
        self->guarded("writing a reply", [&] {
          // Keep-alive needs all three: the client asked for it, the handler did not ask to close,
          // and the listener is not stopping.
          self->writeReply(reply, head, keepAlive && !reply.closeConnection && !self->owner_.isStopping(), version);
        });
      });
    } catch (...) {
      // Not even the error text could be handed back: the connection ends
      // once the last reference to it goes.
      self->owner_.report("handing back a reply", std::current_exception());
    }
  });
}

bool HttpConnection::answerInline(const HttpRequest& request, bool head, bool keepAlive, unsigned version) {
  HttpReply reply;
  std::shared_ptr<const std::string> body;
  try {
    // The reply from memory is used only when the quick handler claims the request, gives a body,
    // set no text and answered 200 or 304. On false or on an exception, the request goes to a
    // worker with a fresh reply.
    if (!(*owner_.quick)(request, reply, body) || !body || reply.text || (reply.status != 200 && reply.status != 304))
      return false;
  } catch (...) {
    return false;
  }
  // A stopping listener gets no further request on this connection.
  keepAlive = keepAlive && !owner_.isStopping();
  writer_.writeShared(reply, std::move(body), head, keepAlive, version,
                      [self = shared_from_this(), keepAlive](beast::error_code ec) {
                        self->guarded("writing a file", [&] { self->afterWrite(ec, keepAlive); });
                      });
  return true;
}

void HttpConnection::writeReply(HttpReply& reply, bool head, bool keepAlive, unsigned version) {
  writer_.write(reply, head, keepAlive, version, [self = shared_from_this(), keepAlive](beast::error_code ec) {
    self->guarded("writing a reply", [&] { self->afterWrite(ec, keepAlive); });
  });
}

void HttpConnection::afterWrite(beast::error_code ec, bool keepAlive) {
  // counted_ is cleared before requestDone so that the destructor cannot count the same request
  // twice.
  counted_ = false;
  owner_.requestDone();
  if (ec || !keepAlive || owner_.isStopping()) return close();
  // On a kept-alive connection, the next request's header is read with a new parser.
  readHeader(false);
}
