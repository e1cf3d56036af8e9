/*
 * Runs the server's accept side and its lifetime. start binds one acceptor per address (or a
 * single dual-stack one), makes one single-threaded io_context per I/O thread plus a worker pool,
 * and starts an accept loop on each acceptor. Accepted sockets are dealt to the contexts in turn,
 * counted against their client's limit by admit, and wrapped in an HttpConnection. The acceptors
 * and the accept loop's own state live on contexts[0]. stop refuses new connections, closes the
 * acceptors, waits up to the grace for in-flight requests, closes the connections, then joins the
 * workers and I/O threads before dropping Impl.
 */
#include "server/http/HttpListener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>

#include "server/http/HttpConnection.h"
#include "server/http/ListenerCore.h"

using namespace httpcore;

// Rethrows the stored exception to reach its message; anything not derived from std::exception
// gives a fixed text.
std::string httpcore::Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

namespace {

// The peer's address as text, an IPv4 address inside IPv6 written as IPv4.
bool PeerOf(const Socket& socket, std::string& address, bool& loopback) {
  beast::error_code ec;
  // Fails when the peer has already gone and its endpoint cannot be read; admit then leaves the
  // connection uncounted.
  auto remote = socket.remote_endpoint(ec);
  if (ec) return false;
  auto a = remote.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  address = a.to_string();
  loopback = a.is_loopback();
  return true;
}

bool OutOfDescriptors(const beast::error_code& ec) {
  // Covers both the process's descriptor limit (no_descriptors) and the system-wide one (ENFILE).
  return ec == net::error::no_descriptors ||
         ec == boost::system::error_code(ENFILE, boost::system::system_category());
}

}  // namespace

void HttpListener::Impl::accept(Acceptor& acceptor) {
  // Round-robin over the contexts: with four I/O threads, the fifth connection goes to contexts[0]
  // again. Only this loop touches the counter, and only on contexts[0], so it needs no lock.
  net::io_context& target = *contexts[nextContext++ % contexts.size()];
  acceptor.async_accept(target.get_executor(), [this, &acceptor](beast::error_code ec, Socket socket) {
    if (ec) {
      // stop closes the acceptors, which ends this loop without accepting again.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (OutOfDescriptors(ec)) {
        // Accepting again at once would fail the same way in a tight loop;
        // connections that close meanwhile give descriptors back.
        if (!acceptPaused) {
          acceptPaused = true;
          if (options.log) options.log("HTTP: no file descriptor left, accepting paused briefly");
        }
        // The timer is held by its own handler's capture, so it lives until it fires; accepting
        // resumes after acceptPause unless the acceptor was closed meanwhile.
        auto timer = std::make_shared<net::steady_timer>(*contexts.front(), options.acceptPause);
        timer->async_wait([this, &acceptor, timer](beast::error_code e) {
          if (!e && acceptor.is_open()) accept(acceptor);
        });
        return;
      }
    } else {
      // A success ends the shortage, so the next one is logged again.
      acceptPaused = false;
      try {
        admit(std::move(socket));
      } catch (...) {
        report("accepting a connection", std::current_exception());  // that connection is dropped
      }
    }
    // Reached after a success and after any other accept error, so one failed accept does not stop
    // the loop.
    accept(acceptor);
  });
}

void HttpListener::Impl::admit(Socket socket) {
  std::string key;
  // Counting needs both a limit and a key function; otherwise key stays empty and the connection
  // is never counted.
  if (options.connectionsPerAddress > 0 && options.connectionKey) {
    std::string address;
    bool loopback = false;
    if (PeerOf(socket, address, loopback)) key = options.connectionKey(address, loopback);
    if (!key.empty()) {
      std::lock_guard lock(mutex);
      // A new key starts at zero. With connectionsPerAddress 2, the client's third concurrent
      // connection is closed here before anything is read.
      int& open = perClient[key];
      if (open >= options.connectionsPerAddress) {
        beast::error_code ignored;
        socket.close(ignored);
        return;
      }
      ++open;
    }
  }
  std::shared_ptr<HttpConnection> connection;
  try {
    connection = std::make_shared<HttpConnection>(std::move(socket), *this, key);
  } catch (...) {
    // Gives back the count taken above, since no connection exists to release it; the exception
    // then reaches accept's handler.
    releaseClient(key);
    throw;
  }
  connection->start();
}

HttpListener::HttpListener(Handler handler, QuickHandler quick)
    : handler_(std::move(handler)), quick_(std::move(quick)) {}

HttpListener::~HttpListener() { stop(); }

bool HttpListener::running() const { return impl_ != nullptr; }

int HttpListener::port() const { return impl_ ? impl_->port.load() : 0; }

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
  // hardware_concurrency may report 0; the max below still makes one context. Each context is
  // hinted to run on a single thread.
  int ioThreads = options.ioThreads > 0 ? options.ioThreads : static_cast<int>(std::thread::hardware_concurrency());
  for (int i = 0; i < std::max(1, ioThreads); ++i) impl->contexts.push_back(std::make_unique<net::io_context>(1));
  impl->handler = &handler_;
  impl->quick = &quick_;
  auto port = static_cast<unsigned short>(options.port);
  beast::error_code ec;
  // Stops at the first failing step and leaves the error in ec for the caller's message; a v6
  // endpoint is dual-stack only when asked.
  auto open = [&](const tcp::endpoint& ep, bool dualStack) -> std::unique_ptr<Impl::Acceptor> {
    auto acceptor = std::make_unique<Impl::Acceptor>(impl->contexts.front()->get_executor());
    ec = {};
    acceptor->open(ep.protocol(), ec);
    if (!ec && ep.protocol() == tcp::v6()) acceptor->set_option(net::ip::v6_only(!dualStack), ec);
    if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) return nullptr;
    return acceptor;
  };
  if (options.addresses.empty()) {
    // Every local address: IPv6 with IPv4 beside it where the system
    // allows, otherwise IPv4 alone.
    auto acceptor = open(tcp::endpoint(tcp::v6(), port), true);
    // When both attempts fail, the error reported is the IPv4 one.
    if (!acceptor) acceptor = open(tcp::endpoint(tcp::v4(), port), false);
    if (!acceptor) {
      error = ec.message();
      return false;
    }
    impl->acceptors.push_back(std::move(acceptor));
  } else {
    for (const std::string& text : options.addresses) {
      beast::error_code parseError;
      const auto address = net::ip::make_address(text, parseError);
      if (parseError) {
        error = "not an IP address: " + text;
        return false;
      }
      auto acceptor = open(tcp::endpoint(address, port), false);
      if (!acceptor) {
        error = text + ": " + ec.message();
        return false;
      }
      // With port 0 the first address picks it; the others take the same.
      if (port == 0) port = acceptor->local_endpoint(ec).port();
      impl->acceptors.push_back(std::move(acceptor));
    }
  }
  // Every acceptor shares this port, so the first one's bound port is the listener's.
  impl->port = impl->acceptors.front()->local_endpoint(ec).port();
  impl->workers = std::make_unique<net::thread_pool>(static_cast<std::size_t>(std::max(1, options.workerThreads)));
  // Work guards keep run() from returning while there is nothing to do; stop clears them.
  for (auto& context : impl->contexts) impl->work.push_back(net::make_work_guard(*context));
  for (auto& acceptor : impl->acceptors) impl->accept(*acceptor);
  // An exception that escapes a handler on an I/O thread (the library's
  // own, say) has already dropped its connection; the thread goes on
  // serving the others.
  for (auto& context : impl->contexts)
    impl->ioThreads.emplace_back([ioc = context.get(), owner = impl.get()] {
      for (;;) {
        try {
          // run() returns only once its context is out of work; after an exception it is reported
          // and the context runs again.
          ioc->run();
          return;
        } catch (...) {
          owner->report("I/O thread", std::current_exception());
        }
      }
    });
  // Impl becomes visible only on success; on any earlier return it is destroyed along with
  // whatever acceptors it opened.
  impl_ = std::move(impl);
  return true;
}

void HttpListener::stop(std::chrono::milliseconds grace) {
  if (!impl_) return;
  Impl& impl = *impl_;
  {
    // Set under the lock so that addConnection, which checks stopping, refuses every connection
    // from here on.
    std::unique_lock lock(impl.mutex);
    impl.stopping = true;
    impl.stoppingFlag = true;
  }
  // The acceptors belong to contexts[0], where the accept loop uses them, so they are closed
  // there.
  net::post(*impl.contexts.front(), [&impl] {
    for (auto& acceptor : impl.acceptors) {
      beast::error_code ec;
      acceptor->close(ec);
    }
  });
  {
    std::unique_lock lock(impl.mutex);
    // Wakes on requestDone's notify when inFlight reaches zero, or gives up after grace.
    impl.idle.wait_for(lock, grace, [&impl] { return impl.inFlight == 0; });
  }
  auto closeAll = [&impl] {
    // Strong references are taken under the lock, and each close is posted to that connection's
    // own I/O thread, where its handlers run.
    std::vector<std::shared_ptr<HttpConnection>> live;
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
  // Closes connections that were still open when the workers finished.
  closeAll();
  // With the guards gone and the connections closed, each context runs out of work and its thread
  // returns.
  impl.work.clear();
  for (auto& t : impl.ioThreads) t.join();
  impl_.reset();
}
