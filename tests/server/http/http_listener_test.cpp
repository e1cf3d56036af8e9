// The listener: connections, limits, concurrency and graceful stop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tests/server/TestServer.h"

using lumora::test::HttpClient;
using lumora::test::Response;
using lumora::test::TestServer;

namespace {

EndpointHandler Answer(std::string text) {
  return [text](ServerContext&, const HttpRequest&, HttpReply& r) { r.setText(text); };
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
  TestServer server({{"\\ping.jsn", Answer("pong")}});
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
  other.sendRaw("POST /ping.jsn HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n");
  other.sendRaw(std::string(64u * 1024u * 1024u, 'a'));
  EXPECT_EQ(other.readResponse().body, "pong");

  EXPECT_EQ(server.get("/ping").body, "pong");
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
