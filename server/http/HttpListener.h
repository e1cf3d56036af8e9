#pragma once
// The HTTP library's adapter and its accept loop. A few I/O threads keep
// every connection asynchronously, idle keep-alive ones included; each
// complete request is handed to a worker pool (unless the quick handler
// answers it from memory on the I/O thread), and its reply is written back
// on the connection's own I/O thread. HttpConnection reads requests and
// ReplyWriter writes replies; nothing outside server/http sees the library.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <vector>

#include "server/http/HttpTypes.h"

struct HttpListenerOptions {
  int port = 80;                  // 0: any free port, see HttpListener::port()
  // IP addresses to listen on; empty: every local address (IPv6 with IPv4
  // beside it where the system allows). With port 0 the first address
  // picks the port and the others take the same.
  std::vector<std::string> addresses;
  int workerThreads = 8;
  // 0: one per core. Static files are answered on these threads, so one
  // thread alone would leave the other cores to the workers.
  int ioThreads = 0;
  std::chrono::seconds headerTimeout{30};     // first request of a connection
  std::chrono::seconds keepAliveTimeout{60};  // waiting for a further request
  std::chrono::seconds bodyTimeout{300};      // reading a request body
  // The most body bytes any request may send; bodyLimitFor, when set, gives
  // a request's own limit from its percent-decoded document path (never
  // more than bodyLimit). A larger body is answered 413 and never read.
  std::size_t bodyLimit = 64u * 1024u * 1024u;
  std::function<std::size_t(std::string_view documentPath)> bodyLimitFor;
  // The most connections open at once per client, counted by the key
  // connectionKey gives a peer's address (loopback tells whether it is the
  // machine itself); an empty key is not counted. 0: no limit. A connection
  // over the limit is closed at once, before anything is read.
  int connectionsPerAddress = 0;
  std::function<std::string(const std::string& address, bool loopback)> connectionKey;
  // How long accepting pauses when the process has no file descriptor
  // left, so that the accept loop does not spin while connections close.
  std::chrono::milliseconds acceptPause{100};
  // Access decided from a request's header, before its body is read: for a
  // request with a body whose percent-decoded document path checksBeforeBody
  // names (asked on the I/O thread; must be quick), allowBody runs on a
  // worker with the method, path, query, headers and peer (no body, no
  // parameters). False sends its reply at once and closes the connection;
  // no "100 Continue" is sent and no body byte is read.
  std::function<bool(std::string_view documentPath)> checksBeforeBody;
  std::function<bool(const HttpRequest& header, HttpReply& refusal)> allowBody;
  // Where a failure that ended a connection is reported (I/O and worker
  // threads); nothing is reported when empty.
  std::function<void(const std::string&)> log;
  // Addresses of the proxies in front (nginx): a request from one of them
  // counts as coming from the address its X-Real-IP header names, so that
  // attempt limits and the administrator's loopback trust see the pupil's
  // machine, not the proxy. The header of any other peer is ignored.
  std::vector<std::string> trustedProxies;
};

// The most bytes of a request's header section, request line included. The
// library refuses a field name or value near 64 KiB by throwing while it
// parses; below this limit no field gets that long, and a longer header
// section is answered 431 (its connection closed) before any field is kept.
inline constexpr std::size_t kHttpHeaderLimit = 60 * 1024;

// A request whose header section is over kHttpHeaderLimit is refused as
// above. An exception in a handler, or while a connection is read or
// written, ends that connection alone: it is logged and the server goes on.
class HttpListener {
 public:
  // The handler may change the request (the router decodes its parameters
  // into it); it is the handler's alone while it runs.
  using Handler = std::function<void(HttpRequest&, HttpReply&)>;
  // Answers a GET or HEAD on the I/O thread from memory, without the
  // hand-off to a worker: the request holds its method, path and query only.
  // It must not block. True when it answered: reply holds the headers and
  // body the shared bytes sent without a copy (status 200, text unset).
  // False sends the request to a worker like any other.
  using QuickHandler =
      std::function<bool(const HttpRequest&, HttpReply&, std::shared_ptr<const std::string>& body)>;

  explicit HttpListener(Handler handler, QuickHandler quick = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds the addresses (all local ones by default) on the port and starts
  // serving. False with error set when an address cannot be bound.
  bool start(const HttpListenerOptions& options, std::string& error);
  // Stops accepting, lets running requests finish and their replies go out
  // (waiting at most grace for that), then closes every connection. Handlers
  // still running after grace are waited for, as they may use the store.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  bool running() const;
  int port() const;  // the bound port while running, else 0

  struct Impl;  // the library's side, in the source file only

 private:
  Handler handler_;
  QuickHandler quick_;
  std::unique_ptr<Impl> impl_;
};
