#pragma once
// The HTTP library's adapter. A few I/O threads keep every connection
// asynchronously, idle keep-alive ones included; each complete request is
// handed to a worker pool (unless the handler answers it on the I/O thread,
// see InlineOffer), and its reply is written back on the connection's own
// I/O thread. Nothing outside this file sees the library.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/HttpTypes.h"

struct HttpListenerOptions {
  int port = 80;                  // 0: any free port, see HttpListener::port()
  int workerThreads = 8;
  // 0: one per core. Static files are answered on these threads, so one
  // thread alone would leave the other cores to the workers.
  int ioThreads = 0;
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

  // Quick answers on the I/O thread, without the hand-off to a worker. A
  // handler that calls WelcomeInlineOffers() while it runs on a worker is
  // from then on offered each GET and HEAD of that listener on the I/O
  // thread first. Under an offer (InlineOffer() true) the request holds its
  // method, path and query only, and the handler must not block: it either
  // fills the reply from memory, or calls DeclineInlineOffer() and returns,
  // and the request then goes to a worker like any other. A handler that
  // never welcomes offers never runs on an I/O thread.
  static void WelcomeInlineOffers();
  static bool InlineOffer();
  static void DeclineInlineOffer();
  // Under an offer: the reply's body is these bytes, sent without a copy
  // (the reply's status must stay 200 and its text unset). False, and
  // nothing kept, when there is no offer.
  static bool ShareInlineBody(std::shared_ptr<const std::string> bytes);

  struct Impl;  // the library's side, in the source file only

 private:
  Handler handler_;
  std::unique_ptr<Impl> impl_;
};
