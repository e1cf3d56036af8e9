#include "server/http/HttpListener.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Text.h"
#include "server/http/ParamDecoder.h"  // DecodePath
#include "server/http/ReplyTexts.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
// Each I/O thread runs a context of its own and a connection stays on one
// context, so its handlers never run concurrently without a strand, and the
// executor is a plain pointer rather than a shared, type-erased one.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Stream = beast::basic_stream<tcp, Executor>;

namespace {

constexpr const char* kServerName = "kvxServer";
constexpr std::string_view kDefaultBody = "<html><body><b>200 OK</b></body></html>";
static_assert(kHttpHeaderLimit + 2 < std::numeric_limits<std::uint16_t>::max());

std::string Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The library's own string view type differs from the standard one.
template <class View>
std::string ToString(const View& v) {
  return std::string(v.data(), v.size());
}

}  // namespace

class Connection;

struct HttpListener::Impl {
  HttpListenerOptions options;
  const Handler* handler = nullptr;
  const QuickHandler* quick = nullptr;  // empty function: every request goes to a worker

  // Declared before the contexts: connections unregister while they are torn down.
  std::mutex mutex;
  std::condition_variable idle;
  int inFlight = 0;  // requests read and not yet answered
  bool stopping = false;
  std::atomic<bool> stoppingFlag{false};  // stopping, readable without the lock
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;

  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::vector<net::executor_work_guard<Executor>> work;
  std::optional<net::basic_socket_acceptor<tcp, Executor>> acceptor;  // on contexts[0]
  std::size_t nextContext = 0;                                       // used on contexts[0] only
  std::unique_ptr<net::thread_pool> workers;
  std::vector<std::thread> ioThreads;
  int port = 0;

  void accept();
  bool addConnection(Connection* s, std::weak_ptr<Connection> w) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    connections.emplace(s, std::move(w));
    return true;
  }
  void removeConnection(Connection* s) {
    std::lock_guard lock(mutex);
    connections.erase(s);
  }
  void requestDone() {
    std::lock_guard lock(mutex);
    if (--inFlight == 0) idle.notify_all();
  }
  bool isStopping() const { return stoppingFlag.load(std::memory_order_relaxed); }
  // Never throws: a failing log must not take the connection's thread down.
  void report(const std::string& where, std::exception_ptr error) noexcept {
    try {
      if (options.log) options.log("HTTP: " + where + ": " + Describe(error));
    } catch (...) {
    }
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Socket socket, HttpListener::Impl& owner) : stream_(std::move(socket)), owner_(owner) {}
  ~Connection() {
    // A request that failed on its way still counts as answered, or stop
    // would wait for it.
    if (counted_) owner_.requestDone();
    owner_.removeConnection(this);
  }

  void start() {
    if (!owner_.addConnection(this, weak_from_this())) return close();
    readHeader(true);
  }

  // Runs on the connection's I/O thread.
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  Executor executor() { return stream_.get_executor(); }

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

  void readHeader(bool first) {
    parser_.emplace();
    parser_->header_limit(kHttpHeaderLimit);
    parser_->body_limit(owner_.options.bodyLimit);
    bodyLimit_ = owner_.options.bodyLimit;
    stream_.expires_after(first ? owner_.options.headerTimeout : owner_.options.keepAliveTimeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded("reading a request header", [&] { self->onHeader(ec); });
    });
  }

  void onHeader(beast::error_code ec) {
    if (ec == http::error::body_limit) return replyTooLarge(owner_.options.bodyLimit);
    if (ec == http::error::header_limit)
      return replyAndClose(http::status::request_header_fields_too_large,
                           "Request header too large: the limit is " + std::to_string(kHttpHeaderLimit / 1024) + " KiB");
    if (ec) return close();
    if (parser_->is_done()) return dispatch();
    const auto& req = parser_->get();
    // The header said how long the body is before the endpoint was known:
    // the endpoint's own limit is applied now, before any body byte is read
    // (a chunked body is held to it chunk by chunk).
    if (owner_.options.bodyLimitFor) {
      std::string_view target(req.target().data(), req.target().size());
      const std::string path = DecodePath(target.substr(0, target.find('?')));
      const std::size_t limit = std::min(owner_.options.bodyLimitFor(path), owner_.options.bodyLimit);
      if (parser_->content_length() && *parser_->content_length() > limit) return replyTooLarge(limit);
      parser_->body_limit(limit);
      bodyLimit_ = limit;
    }
    if (beast::iequals(req[http::field::expect], "100-continue")) {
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

  void readBody() {
    stream_.expires_after(owner_.options.bodyTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded("reading a request body", [&] {
        if (ec == http::error::body_limit) return self->replyTooLarge(self->bodyLimit_);
        if (ec) return self->close();
        self->dispatch();
      });
    });
  }

  // The body is never read past the limit: the client gets a clear answer
  // and the connection ends, since the rest of its body is not wanted.
  void replyTooLarge(std::size_t limit) {
    replyAndClose(http::status::payload_too_large,
                  "Request body too large: the limit is " + std::to_string(limit / (1024 * 1024)) + " MiB");
  }

  void replyAndClose(http::status status, std::string text) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::server, kServerName);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = std::move(text);
    res->keep_alive(false);
    res->prepare_payload();
    stream_.expires_after(owner_.options.bodyTimeout);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
      self->guarded("refusing a request", [&] { self->close(); });
    });
  }

  void dispatch() {
    http::request<http::string_body> req = parser_->release();
    {
      std::lock_guard lock(owner_.mutex);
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
    for (const auto& field : req) request->headers.emplace_back(lumora::AsciiLower(ToString(field.name_string())), ToString(field.value()));
    if ((head || req.method() == http::verb::get) && *owner_.quick &&
        answerInline(*request, head, keepAlive, version))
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
            self->writeReply(reply, head, keepAlive && !reply.closeConnection && !self->owner_.isStopping(),
                             version);
          });
        });
      } catch (...) {
        // Not even the error text could be handed back: the connection ends
        // once the last reference to it goes.
        self->owner_.report("handing back a reply", std::current_exception());
      }
    });
  }

  // Runs on the connection's I/O thread. False when the quick handler could
  // not answer (or threw): the request then goes to a worker as usual.
  bool answerInline(const HttpRequest& request, bool head, bool keepAlive, unsigned version) {
    HttpReply reply;
    std::shared_ptr<const std::string> body;
    try {
      if (!(*owner_.quick)(request, reply, body) || !body || reply.text ||
          (reply.status != 200 && reply.status != 304))
        return false;
    } catch (...) {
      return false;
    }
    writeShared(reply, std::move(body), head, keepAlive && !owner_.isStopping(), version);
    return true;
  }

  // The same bytes the library would write for this reply with a string
  // body, built by hand: the body is sent from the handler's shared memory
  // without a copy, and this is the path every cached file takes.
  void writeShared(const HttpReply& reply, std::shared_ptr<const std::string> body, bool head, bool keepAlive,
                   unsigned version) {
    std::string& h = sharedHeader_;
    h.clear();
    h += "HTTP/";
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
    if (version >= 11 && !keepAlive) h += "Connection: close\r\n";
    if (version < 11 && keepAlive) h += "Connection: keep-alive\r\n";
    if (!notModified) h.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
    h += "\r\n";
    sharedBody_ = std::move(body);
    std::array<net::const_buffer, 2> buffers{net::buffer(h), net::buffer(*sharedBody_)};
    if (head || notModified) buffers[1] = net::const_buffer();
    stream_.expires_after(owner_.options.bodyTimeout);
    net::async_write(stream_, buffers, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
      self->guarded("writing a file", [&] {
        self->sharedBody_.reset();
        self->afterWrite(ec, keepAlive);
      });
    });
  }

  template <class Body>
  void fillHeader(http::response<Body>& res, const HttpReply& reply, bool keepAlive) {
    res.result(reply.status >= 100 && reply.status <= 999 ? static_cast<unsigned>(reply.status) : 500u);
    res.set(http::field::server, kServerName);
    if (!reply.contentType.empty()) res.set(http::field::content_type, reply.contentType);
    if (!reply.cacheControl.empty()) res.set(http::field::cache_control, reply.cacheControl);
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.keep_alive(keepAlive);
  }

  void writeReply(HttpReply& reply, bool head, bool keepAlive, unsigned version) {
    std::optional<std::string> bytes;
    if (reply.text)
      bytes = std::move(*reply.text);
    else if (reply.streamBytes)
      bytes = std::move(*reply.streamBytes);
    http::file_body::value_type file;
    if (!bytes && !reply.streamFile.empty()) {
      beast::error_code ec;
      file.open(reply.streamFile.c_str(), beast::file_mode::scan, ec);
      if (ec) bytes = "File not found";
    } else if (!bytes) {
      bytes = std::string(kDefaultBody);
      if (reply.contentType.empty()) reply.contentType = "text/html; charset=utf-8";
    }
    if (head) {
      auto res = std::make_shared<http::response<http::empty_body>>();
      res->version(version);
      fillHeader(*res, reply, keepAlive);
      res->content_length(bytes ? bytes->size() : file.size());
      return send(res, keepAlive);
    }
    if (bytes) {
      auto res = std::make_shared<http::response<http::string_body>>();
      res->version(version);
      fillHeader(*res, reply, keepAlive);
      res->body() = std::move(*bytes);
      res->prepare_payload();
      return send(res, keepAlive);
    }
    // Static files go out from the file itself, never copied into memory.
    auto res = std::make_shared<http::response<http::file_body>>();
    res->version(version);
    fillHeader(*res, reply, keepAlive);
    res->body() = std::move(file);
    res->prepare_payload();
    send(res, keepAlive);
  }

  template <class Message>
  void send(std::shared_ptr<Message> res, bool keepAlive) {
    stream_.expires_after(owner_.options.bodyTimeout);
    if constexpr (std::is_same_v<Message, http::response<http::empty_body>>) {
      // A HEAD reply announces the length of a body it does not carry.
      auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
      http::async_write_header(stream_, *sr, [self = shared_from_this(), res, sr, keepAlive](beast::error_code ec,
                                                                                             std::size_t) {
        self->guarded("writing a reply", [&] { self->afterWrite(ec, keepAlive); });
      });
    } else {
      http::async_write(stream_, *res, [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
        self->guarded("writing a reply", [&] { self->afterWrite(ec, keepAlive); });
      });
    }
  }

  void afterWrite(beast::error_code ec, bool keepAlive) {
    counted_ = false;
    owner_.requestDone();
    if (ec || !keepAlive || owner_.isStopping()) return close();
    readHeader(false);
  }

  Stream stream_;
  HttpListener::Impl& owner_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::size_t bodyLimit_ = 0;  // the request's own, once its header is read
  bool counted_ = false;       // in owner_.inFlight until its reply is written
  // What writeShared is sending; one write at a time per connection.
  std::string sharedHeader_;
  std::shared_ptr<const std::string> sharedBody_;
};

void HttpListener::Impl::accept() {
  net::io_context& target = *contexts[nextContext++ % contexts.size()];
  acceptor->async_accept(target.get_executor(), [this](beast::error_code ec, Socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    } else {
      try {
        std::make_shared<Connection>(std::move(socket), *this)->start();
      } catch (...) {
        report("accepting a connection", std::current_exception());  // that connection is dropped
      }
    }
    accept();
  });
}

HttpListener::HttpListener(Handler handler, QuickHandler quick)
    : handler_(std::move(handler)), quick_(std::move(quick)) {}

HttpListener::~HttpListener() { stop(); }

bool HttpListener::running() const { return impl_ != nullptr; }

int HttpListener::port() const { return impl_ ? impl_->port : 0; }

bool HttpListener::start(const HttpListenerOptions& options, std::string& error) {
  if (impl_) {
    error = "already running";
    return false;
  }
  if (options.port < 0 || options.port > 65535) {
    error = "invalid port " + std::to_string(options.port);
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  int ioThreads = options.ioThreads > 0 ? options.ioThreads : static_cast<int>(std::thread::hardware_concurrency());
  for (int i = 0; i < std::max(1, ioThreads); ++i) impl->contexts.push_back(std::make_unique<net::io_context>(1));
  impl->acceptor.emplace(impl->contexts.front()->get_executor());
  impl->handler = &handler_;
  impl->quick = &quick_;
  auto port = static_cast<unsigned short>(options.port);
  beast::error_code ec;
  // Every local address: IPv6 with IPv4 beside it where the system allows,
  // otherwise IPv4 alone.
  auto open = [&](const tcp::endpoint& ep, bool dualStack) {
    ec = {};
    if (impl->acceptor->is_open()) impl->acceptor->close(ec);
    impl->acceptor->open(ep.protocol(), ec);
    if (!ec && dualStack) impl->acceptor->set_option(net::ip::v6_only(false), ec);
    if (!ec) impl->acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor->bind(ep, ec);
    if (!ec) impl->acceptor->listen(net::socket_base::max_listen_connections, ec);
    return !ec;
  };
  if (!open(tcp::endpoint(tcp::v6(), port), true) && !open(tcp::endpoint(tcp::v4(), port), false)) {
    error = ec.message();
    return false;
  }
  impl->port = impl->acceptor->local_endpoint(ec).port();
  impl->workers = std::make_unique<net::thread_pool>(static_cast<std::size_t>(std::max(1, options.workerThreads)));
  for (auto& context : impl->contexts) impl->work.push_back(net::make_work_guard(*context));
  impl->accept();
  // An exception that escapes a handler on an I/O thread (the library's
  // own, say) has already dropped its connection; the thread goes on
  // serving the others.
  for (auto& context : impl->contexts)
    impl->ioThreads.emplace_back([ioc = context.get(), owner = impl.get()] {
      for (;;) {
        try {
          ioc->run();
          return;
        } catch (...) {
          owner->report("I/O thread", std::current_exception());
        }
      }
    });
  impl_ = std::move(impl);
  return true;
}

void HttpListener::stop(std::chrono::milliseconds grace) {
  if (!impl_) return;
  Impl& impl = *impl_;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::unique_lock lock(impl.mutex);
    impl.stopping = true;
    impl.stoppingFlag = true;
  }
  net::post(impl.acceptor->get_executor(), [&impl] {
    beast::error_code ec;
    impl.acceptor->close(ec);
  });
  {
    std::unique_lock lock(impl.mutex);
    impl.idle.wait_for(lock, grace, [&impl] { return impl.inFlight == 0; });
  }
  auto closeAll = [&impl] {
    std::vector<std::shared_ptr<Connection>> live;
    {
      std::lock_guard lock(impl.mutex);
      for (auto& [p, w] : impl.connections)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) net::post(s->executor(), [s] { s->close(); });
  };
  closeAll();
  // Handlers still running may use the store the caller is about to release.
  impl.workers->join();
  closeAll();
  impl.work.clear();
  for (auto& t : impl.ioThreads) t.join();
  impl_.reset();
}
