// The listener: connections, limits, concurrency and graceful stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tests/server/TestServer.h"

using lumora::test::HttpClient;
using lumora::test::Response;
using lumora::test::TestServer;

namespace {

// A connection to addr:port, or none.
bool Connects(const std::string& address, int port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address(address), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

// Reads from a socket until the peer closes it or a second passes; true
// when it closed.
bool ClosedByPeer(boost::asio::ip::tcp::socket& socket) {
  socket.non_blocking(false);
  timeval tv{1, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  boost::system::error_code ec;
  socket.read_some(boost::asio::buffer(&byte, 1), ec);
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}



EndpointHandler Answer(std::string text) {
  return [text](ServerContext&, const HttpRequest&, HttpReply& r) { r.setText(text); };
}

// The reply's status, or 0 when the server closed the connection without
// one (it may, when the client is still sending what will not be read).
int StatusOrClosed(HttpClient& client, const std::string& request) {
  try {
    client.sendRaw(request);
    return client.readResponse().status;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

TEST(HttpListener, KeepsConnectionAliveAcrossRequests) {
  TestServer server({{"\\ping.jsn", Answer("pong")}});
  server.root().writeFile("html/a.css", "body{}");
  HttpClient client(server.port());
  Response first = client.request("GET", "/ping");
  Response second = client.request("GET", "/a.css");
  Response third = client.request("POST", "/ping", "x=1", "application/x-www-form-urlencoded");
  EXPECT_EQ(first.body, "pong");
  EXPECT_NE(first.header("connection"), "close");
  EXPECT_EQ(second.body, "body{}");
  EXPECT_EQ(third.body, "pong");
}

TEST(HttpListener, ClosesWhenClientAsks) {
  TestServer server({{"\\ping.jsn", Answer("pong")}});
  HttpClient client(server.port());
  Response r = client.request("GET", "/ping", {}, {}, {{"Connection", "close"}});
  EXPECT_EQ(r.body, "pong");
  EXPECT_TRUE(client.closedByPeer());
}

TEST(HttpListener, RefusesOversizedBodyAndGoesOn) {
  TestServer server({{"\\ping.jsn", Answer("pong")}, {"\\uploadfile.cmd", Answer("pong")}});
  HttpClient client(server.port());
  // Only the header is sent: the server must answer without waiting for
  // (or buffering) 64 MiB.
  client.sendRaw("POST /upload.cmd HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n");
  Response r = client.readResponse();
  EXPECT_EQ(r.status, 413);
  EXPECT_NE(r.body.find("64 MiB"), std::string::npos);
  EXPECT_TRUE(client.closedByPeer());

  // A body just at the limit is not refused for its size.
  HttpClient other(server.port());
  other.sendRaw("POST /uploadfile.cmd HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n");
  other.sendRaw(std::string(64u * 1024u * 1024u, 'a'));
  EXPECT_EQ(other.readResponse().body, "pong");

  EXPECT_EQ(server.get("/ping").body, "pong");
}

TEST(HttpListener, BodyLimitFollowsTheEndpoint) {
  TestServer server({{"\\getresult.jsn", Answer("pong")}, {"\\uploadfile.cmd", Answer("pong")}});
  const std::string nineMiB(9u * 1024u * 1024u, 'a');
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* target;
    std::string rest;  // the header's end and the body
    int status;
  } cases[] = {
      // Pupils' endpoints take 8 MiB at most, said ahead or sent in chunks.
      {"/getresult.jsn", "Content-Length: 9437184\r\n\r\n", 413},
      {"/getresult.jsn", chunked + "900000\r\n" + nineMiB + "\r\n0\r\n\r\n", 413},
      {"/uploadfile.cmd", "Content-Length: 9437184\r\n\r\n" + nineMiB, 200},
      {"/uploadfile.cmd", chunked + "900000\r\n" + nineMiB + "\r\n0\r\n\r\n", 200},
      // The limit follows the path the router sees.
      {"/upload%66ile.cmd", "Content-Length: 9437184\r\n\r\n" + nineMiB, 200},
      {"/UploadFile.cmd", "Content-Length: 9437184\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    const int status =
        StatusOrClosed(client, std::string("POST ") + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.rest);
    if (c.status == 413)
      EXPECT_TRUE(status == 413 || status == 0) << c.target << " " << status;
    else
      EXPECT_EQ(status, c.status) << c.target;
  }
  HttpClient client(server.port());
  client.sendRaw("POST /getresult.jsn HTTP/1.1\r\nHost: x\r\nContent-Length: 9437184\r\n\r\n");
  Response r = client.readResponse();
  EXPECT_EQ(r.status, 413);
  EXPECT_NE(r.body.find("8 MiB"), std::string::npos);
  EXPECT_EQ(server.get("/getresult").body, "pong");
}

TEST(HttpListener, OversizedHeaderEndsOnlyItsConnection) {
  TestServer server({{"\\ping.jsn", Answer("pong")}});
  const std::string start = "GET /ping HTTP/1.1\r\nHost: x\r\n";
  std::string manyFields;
  for (int i = 0; i < 100; ++i) manyFields += "X-F" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"value of 65,535 bytes", start + "X-Big: " + std::string(65535, 'v') + "\r\n\r\n"},
      {"value of 70,000 bytes", start + "X-Big: " + std::string(70000, 'v') + "\r\n\r\n"},
      {"name of 70,000 bytes", start + std::string(70000, 'n') + ": 1\r\n\r\n"},
      {"100 KB of fields", start + manyFields + "\r\n"},
      {"target of 300,000 bytes", "GET /ping?" + std::string(300000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    const int status = StatusOrClosed(client, c.request);
    EXPECT_TRUE(status == 431 || status == 0) << c.what << ": " << status;
    EXPECT_EQ(server.get("/ping").body, "pong") << c.what;
  }
  // Long fields and targets below the limit are served as before.
  EXPECT_EQ(server.get("/ping", {{"X-Long", std::string(50000, 'v')}}).body, "pong");
  EXPECT_EQ(server.get("/ping?data=" + std::string(50000, 'q')).body, "pong");
}

TEST(HttpListener, ReplyTheLibraryCannotWriteEndsOnlyItsConnection) {
  TestServer server({{"\\ping.jsn", Answer("pong")},
                     {"\\bad.jsn", [](ServerContext&, const HttpRequest&, HttpReply& r) {
                        r.setText("x", std::string(70000, 't'));  // no field may be that long
                      }}});
  HttpClient client(server.port());
  EXPECT_EQ(StatusOrClosed(client, "GET /bad.jsn HTTP/1.1\r\nHost: x\r\n\r\n"), 0);
  EXPECT_EQ(server.get("/ping").body, "pong");
  const auto log = server.listenerLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("writing a reply"), std::string::npos) << log[0];
}

TEST(HttpListener, AnswersMalformedRequestByClosing) {
  TestServer server({{"\\ping.jsn", Answer("pong")}});
  HttpClient client(server.port());
  client.sendRaw("this is not http\r\n\r\n");
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(server.get("/ping").body, "pong");
}

TEST(HttpListener, HandlesRequestsConcurrently) {
  // Each handler waits for the other: with one request at a time this
  // would run into the wait's limit instead.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  auto meet = [&](ServerContext&, const HttpRequest&, HttpReply& r) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    bool met = cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    r.setText(met ? "met" : "alone");
  };
  TestServer server({{"\\meet.jsn", meet}}, nullptr, 2);
  auto a = std::async(std::launch::async, [&] { return server.get("/meet").body; });
  auto b = std::async(std::launch::async, [&] { return server.get("/meet").body; });
  EXPECT_EQ(a.get(), "met");
  EXPECT_EQ(b.get(), "met");
}

TEST(HttpListener, GracefulStopLetsRunningRequestFinish) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  TestServer server({{"\\slow.jsn", [&](ServerContext&, const HttpRequest&, HttpReply& r) {
                        entered.set_value();
                        released.wait();
                        r.setText("finished");
                      }}});
  const int port = server.port();
  HttpClient idle(port);  // an idle keep-alive connection must not hold the stop up
  auto reply = std::async(std::launch::async, [port] { return HttpClient(port).request("GET", "/slow").body; });
  entered.get_future().wait();
  std::thread stopper([&] { server.stop(std::chrono::seconds(30)); });
  // Let the stop begin while the handler still runs, then let it finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  stopper.join();
  EXPECT_EQ(reply.get(), "finished");
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_THROW(HttpClient{port}, std::exception);  // no longer accepting
}

// Behind nginx every request comes from the proxy: only a listed proxy may
// name the pupil's address, and only as a valid address.
TEST(HttpListener, ATrustedProxyNamesTheClientAndNobodyElseCan) {
  HttpListener listener(
      [](HttpRequest& rq, HttpReply& rp) {
        rp.setText(rq.remoteAddress + (rq.remoteIsLoopback ? " loopback" : " remote"));
      },
      [](const HttpRequest&, HttpReply&, std::shared_ptr<const std::string>&) { return false; });
  HttpListenerOptions options;
  options.port = 0;
  options.workerThreads = 2;
  options.trustedProxies = {"127.0.0.1"};
  std::string error;
  ASSERT_TRUE(listener.start(options, error)) << error;
  const struct {
    const char* from;
    const char* realIp;
    const char* seen;
  } cases[] = {
      {"127.0.0.1", "10.1.2.3", "10.1.2.3 remote"},
      {"127.0.0.1", " 2001:db8::7 ", "2001:db8::7 remote"},
      {"127.0.0.1", "::ffff:10.0.0.8", "10.0.0.8 remote"},
      {"127.0.0.1", "not an address", "127.0.0.1 loopback"},
      {"127.0.0.1", "", "127.0.0.1 loopback"},
      // Any other peer's header is its own claim and counts for nothing.
      {"127.0.0.2", "10.1.2.3", "127.0.0.2 loopback"},
  };
  for (const auto& c : cases) {
    HttpClient client(listener.port(), c.from);
    lumora::test::Headers headers;
    if (*c.realIp) headers.emplace_back("X-Real-IP", c.realIp);
    EXPECT_EQ(client.request("GET", "/x", {}, {}, headers).body, c.seen) << c.from << " " << c.realIp;
  }
  listener.stop();
}

TEST(HttpListener, ListensOnlyWhereTold) {
  HttpListener listener([](HttpRequest&, HttpReply& r) { r.setText("here"); });
  HttpListenerOptions options;
  options.port = 0;
  options.workerThreads = 1;
  options.addresses = {"127.0.0.1"};
  std::string error;
  ASSERT_TRUE(listener.start(options, error)) << error;
  EXPECT_EQ(HttpClient(listener.port()).request("GET", "/").body, "here");
  // Another loopback address is another interface: nobody listens there.
  EXPECT_FALSE(Connects("127.0.0.2", listener.port()));
  listener.stop();

  HttpListener bad([](HttpRequest&, HttpReply&) {});
  options.addresses = {"pupils.local"};
  EXPECT_FALSE(bad.start(options, error));
  EXPECT_NE(error.find("pupils.local"), std::string::npos) << error;
}

TEST(HttpListener, LimitsConnectionsPerClient) {
  HttpListener listener([](HttpRequest&, HttpReply& r) { r.setText("here"); });
  HttpListenerOptions options;
  options.port = 0;
  options.workerThreads = 1;
  options.connectionsPerAddress = 3;
  // The test's clients all come from loopback: counted by address here.
  options.connectionKey = [](const std::string& address, bool) { return address; };
  std::string error;
  ASSERT_TRUE(listener.start(options, error)) << error;
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<boost::asio::ip::tcp::socket>(ioc));
    idle.back()->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.port())});
  }
  // The fourth from the same address is closed at once...
  boost::asio::ip::tcp::socket fourth(ioc);
  fourth.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.port())});
  EXPECT_TRUE(ClosedByPeer(fourth));
  // ...while another address is served,
  EXPECT_EQ(HttpClient(listener.port(), "127.0.0.2").request("GET", "/").body, "here");
  // and a slot that is given back can be taken again.
  idle.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    try {
      served = HttpClient(listener.port()).request("GET", "/").body == "here";
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(served);
  listener.stop();
}

TEST(HttpListener, ChecksAccessBeforeReadingTheBody) {
  std::atomic<int> handled{0};
  std::atomic<int> checked{0};
  HttpListener listener([&](HttpRequest& rq, HttpReply& r) {
    ++handled;
    r.setText("got " + std::to_string(rq.body.size()));
  });
  HttpListenerOptions options;
  options.port = 0;
  options.workerThreads = 2;
  options.checksBeforeBody = [](std::string_view path) { return path == "/guarded.cmd"; };
  options.allowBody = [&](const HttpRequest& header, HttpReply& refusal) {
    ++checked;
    EXPECT_TRUE(header.body.empty());
    if (header.header("x-lumora-key") == "right") return true;
    refusal.status = 403;
    refusal.setText("ERROR - access denied");
    return false;
  };
  std::string error;
  ASSERT_TRUE(listener.start(options, error)) << error;
  const std::string head = "POST /guarded.cmd HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 60000000\r\n";

  // Refused at once: no "100 Continue", the body is never waited for.
  HttpClient refused(listener.port());
  refused.sendRaw(head + "\r\n");
  const Response r = refused.readResponse();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "ERROR - access denied");
  EXPECT_TRUE(refused.closedByPeer());

  // With the key the client is asked to go on, and the body is read.
  HttpClient allowed(listener.port());
  allowed.sendRaw("POST /guarded.cmd HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nX-Lumora-Key: right\r\n"
                  "Content-Length: 5\r\n\r\n");
  EXPECT_EQ(allowed.readResponse(true).status, 100);
  allowed.sendRaw("12345");
  EXPECT_EQ(allowed.readResponse().body, "got 5");

  // Other paths are not asked about.
  EXPECT_EQ(HttpClient(listener.port()).request("POST", "/open.cmd", "abc", "text/plain").body, "got 3");
  EXPECT_EQ(checked.load(), 2);
  EXPECT_EQ(handled.load(), 2);
  listener.stop();
}

TEST(HttpListener, RefusesAmbiguousBodyFraming) {
  TestServer server({{"\\ping.jsn", Answer("pong")}});
  const struct {
    const char* fields;
    int status;
  } cases[] = {
      // Read as one request here and as two by something in front of it.
      {"Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\n", 200},
      {"Content-Length: 5\r\n", 200},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    const std::string body = std::string(c.fields).find("chunked\r\n") != std::string::npos &&
                                     std::string(c.fields).find("Content-Length") == std::string::npos
                                 ? "5\r\nx=1&y\r\n0\r\n\r\n"
                                 : "x=1&y";
    const int status = StatusOrClosed(client, std::string("POST /ping.jsn HTTP/1.1\r\nHost: x\r\n") + c.fields +
                                                  "\r\n" + body);
    EXPECT_EQ(status, c.status) << c.fields;
  }
  EXPECT_EQ(server.get("/ping").body, "pong");
}
