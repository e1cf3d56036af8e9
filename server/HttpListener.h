#pragma once
// The HTTP library's adapter. A few I/O threads keep every connection
// asynchronously, idle keep-alive ones included; each complete request is
// handed to a worker pool, and its reply is written back on the
// connection's own strand. Nothing outside this file sees the library.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/HttpTypes.h"

struct HttpListenerOptions {
  int port = 80;                  // 0: any free port, see HttpListener::port()
  int workerThreads = 8;
  int ioThreads = 1;
  std::chrono::seconds headerTimeout{30};     // first request of a connection
  std::chrono::seconds keepAliveTimeout{60};  // waiting for a further request
  std::chrono::seconds bodyTimeout{300};      // reading a request body
  std::size_t bodyLimit = 64u * 1024u * 1024u;
};

class HttpListener {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpReply&)>;

  explicit HttpListener(Handler handler);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds all local addresses on the port and starts serving. False with
  // error set when the port cannot be bound.
  bool start(const HttpListenerOptions& options, std::string& error);
  // Stops accepting, lets running requests finish and their replies go out
  // (waiting at most grace for that), then closes every connection. Handlers
  // still running after grace are waited for, as they may use the store.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  bool running() const;
  int port() const;  // the bound port while running

  struct Impl;  // the library's side, in the source file only

 private:
  Handler handler_;
  std::unique_ptr<Impl> impl_;
};
