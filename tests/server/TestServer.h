#pragma once
// Test helpers for the server: a throw-away installation root, the real
// router and listener started in-process on a free loopback port, and a
// small synchronous HTTP client.
//
//   TestServer server({{"\\ping.jsn", [](ServerContext&, const HttpRequest&, HttpReply& r) {
//     r.setText("OK"); }}});
//   TestServer::Response r = server.get("/ping");
//   EXPECT_EQ(r.body, "OK");
//
// The root holds bin/, html/ (with results/, reports/, images/), bases/,
// clients/, resdata/, templates/ and temporary/, and is removed with the
// server. server.context() is the ServerContext every endpoint receives
// (db is the Database given, may be null; now is the real clock unless a
// test replaces it before sending requests).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "core/DateTime.h"
#include "server/http/HttpListener.h"
#include "server/endpoints/EndpointTable.h"
#include "server/http/Router.h"
#include "server/app/NetworkAddresses.h"
#include "server/endpoints/StaticFiles.h"
#include "server/ServerContext.h"
#include "server/store/Database.h"

namespace lumora::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A reply as the client saw it. Header names are lower case.
struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  bool hasHeader(const std::string& lowerName) const {
    for (const auto& [n, v] : headers)
      if (n == lowerName) return true;
    return false;
  }
  std::string header(const std::string& lowerName) const {
    for (const auto& [n, v] : headers)
      if (n == lowerName) return v;
    return {};
  }
};

// One kept-alive connection to 127.0.0.1:port, from the loopback address
// `from` when given (another machine of the class, as the server sees it).
// Throws on connection errors.
class HttpClient {
 public:
  explicit HttpClient(int port, const std::string& from = {}) : socket_(ioc_) {
    namespace net = boost::asio;
    if (!from.empty()) {
      socket_.open(net::ip::tcp::v4());
      socket_.bind({net::ip::make_address(from), 0});
    }
    socket_.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }

  // target is the raw request target ("/a?b=c"), sent as it is.
  Response request(const std::string& method, const std::string& target, const std::string& body = {},
                   const std::string& contentType = {}, const Headers& headers = {}) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    if (!contentType.empty()) req.set(http::field::content_type, contentType);
    for (const auto& [n, v] : headers) req.set(n, v);
    req.body() = body;
    if (!body.empty() || method == "POST") req.prepare_payload();
    http::write(socket_, req);
    return readResponse(method == "HEAD");
  }

  // Sends bytes as they are (for hand-made or partial requests).
  void sendRaw(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  Response readResponse(bool headOnly = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256u * 1024u * 1024u);
    parser.skip(headOnly);
    http::read(socket_, buffer_, parser);
    Response out;
    const auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
      std::string name(field.name_string().data(), field.name_string().size());
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out.headers.emplace_back(std::move(name), std::string(field.value().data(), field.value().size()));
    }
    out.body = res.body();
    return out;
  }

  // True when the server closed the connection (reads end of stream).
  bool closedByPeer() {
    boost::beast::error_code ec;
    char byte;
    socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// A temporary installation root laid out like a real one.
class TempRoot {
 public:
  TempRoot() {
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    path_ = fs::temp_directory_path() /
            ("lumora-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    for (const char* d : {"bin", "html", "html/results", "html/reports", "html/images", "bases", "clients",
                          "resdata", "templates", "temporary"})
      fs::create_directories(path_ / d);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes bytes to root/relative, creating folders on the way.
  void writeFile(const std::string& relative, const std::string& bytes) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) throw std::runtime_error("cannot write " + p.string());
  }

 private:
  std::filesystem::path path_;
};

using EndpointList = std::vector<std::pair<std::string, EndpointHandler>>;

// Which endpoints a TestServer routes to besides the test's own.
enum class Routes {
  ServerTable,  // the server's endpoint table, access rules included
  OnlyExtra,    // only the test's endpoints (tests of the router itself)
};

// Router and listener on a free loopback port over a TempRoot, serving the
// server's own endpoint table and the extra endpoints a test adds.
class TestServer {
 public:
  explicit TestServer(EndpointList extra = {}, Database* db = nullptr, int workerThreads = 4,
                      Routes routes = Routes::ServerTable)
      : listener_([this](HttpRequest& rq, HttpReply& rp) { router_.handle(rq, rp); },
                [this](const HttpRequest& rq, HttpReply& rp, std::shared_ptr<const std::string>& body) {
                  return router_.answerFromMemory(rq, rp, body);
                }) {
    LayOutFolders(ctx_, root_.path());
    ctx_.settings.port = 0;
    ctx_.settings.workerThreads = workerThreads;
    ctx_.db = db;
    ctx_.now = [] { return lumora::ServerSecondsNow(); };
    ctx_.log = [](const std::string&) {};
    files_.attachTo(router_);
    router_.setMetrics(&ctx_.metrics->requests);
    ctx_.listeningPort = [this] { return listener_.port(); };
    ctx_.pupilAddresses = [this] { return PupilAddresses(listener_.port(), {"127.0.0.1"}); };
    if (routes == Routes::ServerTable) RegisterEndpoints(router_, ctx_);
    for (auto& [path, handler] : extra) AddEndpoint(router_, ctx_, path, handler);
    HttpListenerOptions options;
    options.port = 0;
    options.workerThreads = workerThreads;
    // The application's body limits, and its log as lines a test can read.
    options.bodyLimit = Router::kUploadBodyLimit;
    options.bodyLimitFor = &Router::BodyLimitFor;
    options.checksBeforeBody = IsAdministratorEndpoint;
    options.allowBody = [this](const HttpRequest& header, HttpReply& refusal) {
      return AdminMaySendBody(ctx_, header, refusal);
    };
    options.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    std::string error;
    if (!listener_.start(options, error)) throw std::runtime_error("test server: " + error);
  }
  ~TestServer() { listener_.stop(); }

  int port() const { return listener_.port(); }
  // What the listener reported so far.
  std::vector<std::string> listenerLog() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  ServerContext& context() { return ctx_; }
  const Router& router() const { return router_; }
  const TempRoot& root() const { return root_; }
  // Graceful stop, as the application's finish does it.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) { listener_.stop(grace); }

  // Each call opens a connection of its own.
  Response get(const std::string& target, const Headers& headers = {}) {
    return HttpClient(port()).request("GET", target, {}, {}, headers);
  }
  // A form-encoded POST; the pairs are sent as given (encode them yourself).
  Response postForm(const std::string& target, const std::string& formBody, const Headers& headers = {}) {
    return HttpClient(port()).request("POST", target, formBody, "application/x-www-form-urlencoded", headers);
  }
  Response post(const std::string& target, const std::string& body, const std::string& contentType,
                const Headers& headers = {}) {
    return HttpClient(port()).request("POST", target, body, contentType, headers);
  }
  // The same from another loopback address, such as "127.0.0.2".
  Response getFrom(const std::string& from, const std::string& target) {
    return HttpClient(port(), from).request("GET", target);
  }
  Response postFormFrom(const std::string& from, const std::string& target, const std::string& formBody) {
    return HttpClient(port(), from).request("POST", target, formBody, "application/x-www-form-urlencoded");
  }

 private:
  std::mutex logMutex_;
  std::vector<std::string> log_;
  TempRoot root_;
  ServerContext ctx_;
  Router router_;
  StaticFiles files_{ctx_, router_};
  HttpListener listener_;
};

}  // namespace lumora::test
