/*
 * Turns an HttpReply into bytes on the connection by one of three routes: write picks a string
 * body (the reply's text, its stream bytes, an error text or a default page), a file body opened
 * from disk, or a header-only HEAD reply; writeShared builds the header by hand and sends it with
 * a shared body in one gathered write; writeRefusal sends a plain-text refusal that closes the
 * connection. Every route except writeShared ends in send, which arms the stream's timeout before
 * the write and keeps the message alive until done is called.
 */
#include "server/http/ReplyWriter.h"

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>

using namespace httpcore;

namespace {

constexpr std::string_view kDefaultBody = "<html><body><b>200 OK</b></body></html>";

template <class Body>
void FillHeader(http::response<Body>& res, const HttpReply& reply, bool keepAlive) {
  // A status outside 100..999 cannot go on the status line, so it is sent as 500; a status of 0,
  // for example, becomes 500.
  res.result(reply.status >= 100 && reply.status <= 999 ? static_cast<unsigned>(reply.status) : 500u);
  res.set(http::field::server, kServerName);
  if (!reply.contentType.empty()) res.set(http::field::content_type, reply.contentType);
  if (!reply.cacheControl.empty()) res.set(http::field::cache_control, reply.cacheControl);
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.keep_alive(keepAlive);
}

}  // namespace

void ReplyWriter::write(HttpReply& reply, bool head, bool keepAlive, unsigned version, Done done) {
  std::optional<std::string> bytes;
  // The text wins over the stream bytes when both are set; whichever is taken is moved out, so the
  // reply's body is consumed.
  if (reply.text)
    bytes = std::move(*reply.text);
  else if (reply.streamBytes)
    bytes = std::move(*reply.streamBytes);
  http::file_body::value_type file;
  if (!bytes && !reply.streamFile.empty()) {
    beast::error_code ec;
    file.open(reply.streamFile.c_str(), beast::file_mode::scan, ec);
    // A file that cannot be opened turns into the body "File not found"; the reply's status is
    // left as it was.
    if (ec) bytes = "File not found";
  } else if (!bytes) {
    bytes = std::string(kDefaultBody);
    if (reply.contentType.empty()) reply.contentType = "text/html; charset=utf-8";
  }
  // HEAD still reports the length a GET would have had: the size of the bytes, or the size of the
  // opened file.
  if (head) {
    auto res = std::make_shared<http::response<http::empty_body>>();
    res->version(version);
    FillHeader(*res, reply, keepAlive);
    res->content_length(bytes ? bytes->size() : file.size());
    return send(res, std::move(done));
  }
  if (bytes) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version);
    FillHeader(*res, reply, keepAlive);
    res->body() = std::move(*bytes);
    res->prepare_payload();
    return send(res, std::move(done));
  }
  // Static files go out from the file itself, never copied into memory.
  auto res = std::make_shared<http::response<http::file_body>>();
  res->version(version);
  FillHeader(*res, reply, keepAlive);
  res->body() = std::move(file);
  res->prepare_payload();
  send(res, std::move(done));
}

// The same bytes the library would write for this reply with a string body,
// built by hand: the body is sent from the handler's shared memory without a
// copy, and this is the path every cached file takes.
void ReplyWriter::writeShared(const HttpReply& reply, std::shared_ptr<const std::string> body, bool head,
                              bool keepAlive, unsigned version, Done done) {
  std::string& h = sharedHeader_;
  h.clear();
  h += "HTTP/";
  // version carries major and minor as tens and units, so 11 writes "1.1" and 10 writes "1.0".
  h += static_cast<char>('0' + version / 10);
  h += '.';
  h += static_cast<char>('0' + version % 10);
  const bool notModified = reply.status == 304;
  h += notModified ? " 304 Not Modified\r\nServer: " : " 200 OK\r\nServer: ";
  h += kServerName;
  h += "\r\n";
  if (!reply.contentType.empty()) h.append("Content-Type: ").append(reply.contentType).append("\r\n");
  if (!reply.cacheControl.empty()) h.append("Cache-Control: ").append(reply.cacheControl).append("\r\n");
  for (const auto& [name, value] : reply.headers) h.append(name).append(": ").append(value).append("\r\n");
  // HTTP/1.1 keeps connections open by default and HTTP/1.0 does not, so only a departure from
  // each version's default is written.
  if (version >= 11 && !keepAlive) h += "Connection: close\r\n";
  if (version < 11 && keepAlive) h += "Connection: keep-alive\r\n";
  // A 304 carries no body and announces no length; a HEAD announces the full length but, like the
  // 304, gets an empty second buffer below.
  if (!notModified) h.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  h += "\r\n";
  // The second buffer points into the shared string, so this member holds it until the write
  // completes; the header sits in sharedHeader_ for the same reason, which is why only one write
  // per connection may be pending.
  sharedBody_ = std::move(body);
  std::array<net::const_buffer, 2> buffers{net::buffer(h), net::buffer(*sharedBody_)};
  if (head || notModified) buffers[1] = net::const_buffer();
  stream_.expires_after(timeout_);
  net::async_write(stream_, buffers, [this, done = std::move(done)](beast::error_code ec, std::size_t) {
    sharedBody_.reset();
    done(ec);
  });
}

void ReplyWriter::writeRefusal(http::status status, std::string text, Done done) {
  auto res = std::make_shared<http::response<http::string_body>>(status, 11);
  res->set(http::field::server, kServerName);
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->body() = std::move(text);
  res->keep_alive(false);
  res->prepare_payload();
  send(res, std::move(done));
}

template <class Message>
void ReplyWriter::send(std::shared_ptr<Message> res, Done done) {
  stream_.expires_after(timeout_);
  if constexpr (std::is_same_v<Message, http::response<http::empty_body>>) {
    // A HEAD reply announces the length of a body it does not carry.
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
    // The serializer and the message are captured so they outlive the asynchronous write; only the
    // header goes out, keeping the announced Content-Length without sending a body.
    http::async_write_header(stream_, *sr, [res, sr, done = std::move(done)](beast::error_code ec, std::size_t) {
      done(ec);
    });
  } else {
    http::async_write(stream_, *res, [res, done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
  }
}
