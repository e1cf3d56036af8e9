#pragma once
// What the listener, its connections and the reply writer share; private to
// server/http, the only place that sees the HTTP library.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/http/HttpListener.h"

namespace httpcore {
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

inline constexpr const char* kServerName = "kvxServer";

// The text of a caught exception.
std::string Describe(std::exception_ptr error);

// The library's own string view type differs from the standard one.
template <class View>
std::string ToString(const View& v) {
  return std::string(v.data(), v.size());
}
}  // namespace httpcore

class HttpConnection;

struct HttpListener::Impl {
  using Executor = httpcore::Executor;
  HttpListenerOptions options;
  const Handler* handler = nullptr;
  const QuickHandler* quick = nullptr;  // empty function: every request goes to a worker

  // Declared before the contexts: connections unregister while they are torn down.
  std::mutex mutex;
  std::condition_variable idle;
  int inFlight = 0;  // requests read and not yet answered
  bool stopping = false;
  std::atomic<bool> stoppingFlag{false};  // stopping, readable without the lock
  std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> connections;

  std::vector<std::unique_ptr<httpcore::net::io_context>> contexts;
  std::vector<httpcore::net::executor_work_guard<Executor>> work;
  using Acceptor = httpcore::net::basic_socket_acceptor<httpcore::tcp, Executor>;
  std::vector<std::unique_ptr<Acceptor>> acceptors;  // on contexts[0]
  std::size_t nextContext = 0;                       // used on contexts[0] only
  bool acceptPaused = false;                         // reported once per shortage; contexts[0] only
  // Open connections per counted client key; under mutex.
  std::unordered_map<std::string, int> perClient;
  std::unique_ptr<httpcore::net::thread_pool> workers;
  std::vector<std::thread> ioThreads;
  std::atomic<int> port{0};

  void accept(Acceptor& acceptor);
  // Takes a freshly accepted connection in, or closes it when its client
  // already holds as many as allowed.
  void admit(httpcore::Socket socket);
  void releaseClient(const std::string& key) {
    if (key.empty()) return;
    std::lock_guard lock(mutex);
    auto it = perClient.find(key);
    if (it != perClient.end() && --it->second <= 0) perClient.erase(it);
  }
  bool addConnection(HttpConnection* c, std::weak_ptr<HttpConnection> w) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    connections.emplace(c, std::move(w));
    return true;
  }
  void removeConnection(HttpConnection* c) {
    std::lock_guard lock(mutex);
    connections.erase(c);
  }
  void requestDone() {
    std::lock_guard lock(mutex);
    if (--inFlight == 0) idle.notify_all();
  }
  bool isStopping() const { return stoppingFlag.load(std::memory_order_relaxed); }
  // Never throws: a failing log must not take the connection's thread down.
  void report(const std::string& where, std::exception_ptr error) noexcept {
    try {
      if (options.log) options.log("HTTP: " + where + ": " + httpcore::Describe(error));
    } catch (...) {
    }
  }
};
