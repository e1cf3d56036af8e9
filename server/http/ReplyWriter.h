#pragma once
// Writes the system's reply objects onto a connection: a text or byte body,
// a file streamed from disk, a HEAD reply that announces a length it does
// not carry, and shared in-memory files sent without a copy. One write at a
// time per connection; private to server/http.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/http/HttpTypes.h"
#include "server/http/ListenerCore.h"

class ReplyWriter {
 public:
  using Done = std::function<void(httpcore::beast::error_code)>;

  // Each write must end within timeout.
  ReplyWriter(httpcore::Stream& stream, std::chrono::seconds timeout) : stream_(stream), timeout_(timeout) {}

  // Writes reply (consuming its body) and calls done on the stream's thread.
  void write(HttpReply& reply, bool head, bool keepAlive, unsigned version, Done done);
  // A reply whose body is the shared bytes (status 200 or 304).
  void writeShared(const HttpReply& reply, std::shared_ptr<const std::string> body, bool head, bool keepAlive,
                   unsigned version, Done done);
  // A short plain-text refusal that ends the connection.
  void writeRefusal(httpcore::http::status status, std::string text, Done done);

 private:
  template <class Message>
  void send(std::shared_ptr<Message> res, Done done);

  httpcore::Stream& stream_;
  std::chrono::seconds timeout_;
  // What writeShared is sending.
  std::string sharedHeader_;
  std::shared_ptr<const std::string> sharedBody_;
};
