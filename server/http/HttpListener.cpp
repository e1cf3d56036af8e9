#include "server/http/HttpListener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

#include "server/http/HttpConnection.h"
#include "server/http/ListenerCore.h"

using namespace httpcore;

std::string httpcore::Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void HttpListener::Impl::accept() {
  net::io_context& target = *contexts[nextContext++ % contexts.size()];
  acceptor->async_accept(target.get_executor(), [this](beast::error_code ec, Socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    } else {
      try {
        std::make_shared<HttpConnection>(std::move(socket), *this)->start();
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
  std::vector<std::shared_ptr<HttpConnection>> open;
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
  closeAll();
  impl.work.clear();
  for (auto& t : impl.ioThreads) t.join();
  impl_.reset();
}
