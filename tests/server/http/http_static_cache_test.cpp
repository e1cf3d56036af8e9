// Static files kept in memory and answered on the I/O thread: they must
// never be served stale, never from outside html/, and with the very bytes
// the ordinary path sends.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "server/http/StaticFileCache.h"
#include "tests/server/TestServer.h"

using lumora::test::HttpClient;
using lumora::test::Response;
using lumora::test::TestServer;

namespace fs = std::filesystem;

namespace {

// One connection that returns each reply exactly as it came off the wire.
class RawClient {
 public:
  explicit RawClient(int port) : socket_(ioc_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }

  std::string exchange(const std::string& request, bool headOnly) {
    boost::asio::write(socket_, boost::asio::buffer(request));
    std::size_t headerEnd = boost::asio::read_until(socket_, boost::asio::dynamic_buffer(pending_), "\r\n\r\n");
    std::string reply = pending_.substr(0, headerEnd);
    pending_.erase(0, headerEnd);
    std::size_t length = 0;
    const std::string field = "Content-Length: ";
    std::size_t at = reply.find(field);
    if (at != std::string::npos) length = std::stoul(reply.substr(at + field.size()));
    if (!headOnly) {
      if (pending_.size() < length)
        boost::asio::read(socket_, boost::asio::dynamic_buffer(pending_),
                          boost::asio::transfer_exactly(length - pending_.size()));
      reply += pending_.substr(0, length);
      pending_.erase(0, length);
    }
    return reply;
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string pending_;
};

// Gives the file a modification time of its own, so that a rewrite of the
// same length within one clock tick still counts as a change.
void Touch(const fs::path& file, int secondsAhead) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(secondsAhead));
}

}  // namespace

// The first request of a file is answered by a worker through the HTTP
// library (nothing is cached yet), the second from memory on the I/O
// thread with a hand-built header: both must be the same bytes.
TEST(HttpStaticCache, CachedRepliesAreByteIdenticalToFirstOnes) {
  TestServer server;
  const auto& root = server.root();
  root.writeFile("html/warmup.css", "w");
  HttpClient(server.port()).request("GET", "/warmup.css");  // the router takes offers from now on

  struct Case {
    const char* file;
    const char* method;
    const char* version;
    const char* connection;  // request header, or empty
  } cases[] = {
      {"a.html", "GET", "1.1", ""},
      {"b.png", "GET", "1.1", ""},
      {"c.JPG", "GET", "1.1", ""},
      {"d.js", "HEAD", "1.1", ""},
      {"e.jpg", "HEAD", "1.1", ""},
      {"f.css", "GET", "1.0", ""},
      {"g.css", "GET", "1.0", "keep-alive"},
      {"h.txt", "GET", "1.1", "close"},
      {"i.bin", "GET", "1.1", ""},
      {"j.html", "GET", "1.1", ""},  // empty file
  };
  for (const auto& c : cases) {
    std::string name = c.file;
    root.writeFile("html/" + name, name == "j.html" ? "" : "content of " + name + "\r\n\x01\x02");
    std::string request = std::string(c.method) + " /" + name + " HTTP/" + c.version + "\r\nHost: x\r\n";
    if (*c.connection) request += std::string("Connection: ") + c.connection + "\r\n";
    request += "\r\n";
    bool head = std::string(c.method) == "HEAD";
    std::string first = RawClient(server.port()).exchange(request, head);
    std::string second = RawClient(server.port()).exchange(request, head);
    EXPECT_EQ(first, second) << name;
    EXPECT_NE(first.find("Server: kvxServer\r\n"), std::string::npos) << name;
  }
}

TEST(HttpStaticCache, ChangedFileIsServedFresh) {
  TestServer server;
  const auto& root = server.root();
  struct Case {
    const char* target;
    const char* file;
    const char* before;
    const char* after;
    const char* expected;  // body after the change
  } cases[] = {
      {"/same.js", "html/same.js", "var a=1;", "var a=2;", "var a=2;"},          // same length
      {"/longer.css", "html/longer.css", "a{}", "a{color:red}", "a{color:red}"},  // new length
      {"/img/p.png", "html/img/p.png", "PNG1", "PNG22", "PNG22"},
      {"/results/7.html", "html/results/7.html", "[img]1[/img]", "[img]2[/img]",
       "\xEF\xBB\xBF<img src=\"/images/2.jpg\"  style=\"vertical-align: middle\"/>\r\n"},
  };
  for (const auto& c : cases) {
    root.writeFile(c.file, c.before);
    HttpClient client(server.port());
    Response first = client.request("GET", c.target);
    Response cached = client.request("GET", c.target);
    EXPECT_EQ(first.body, cached.body) << c.target;
    root.writeFile(c.file, c.after);
    Touch(root.path() / c.file, 5);
    EXPECT_EQ(client.request("GET", c.target).body, c.expected) << c.target;
    EXPECT_EQ(client.request("GET", c.target).body, c.expected) << c.target;
  }
}

TEST(HttpStaticCache, ReplacedFileIsServedFresh) {
  // An editor that saves by writing a new file and renaming it over the old.
  TestServer server;
  const auto& root = server.root();
  root.writeFile("html/main.js", "old");
  HttpClient client(server.port());
  EXPECT_EQ(client.request("GET", "/main.js").body, "old");
  EXPECT_EQ(client.request("GET", "/main.js").body, "old");
  root.writeFile("html/main.js.new", "new");
  fs::rename(root.path() / "html/main.js.new", root.path() / "html/main.js");
  EXPECT_EQ(client.request("GET", "/main.js").body, "new");
}

TEST(HttpStaticCache, DeletedFileIsNotFound) {
  TestServer server;
  const auto& root = server.root();
  struct Case {
    const char* target;
    const char* file;
    const char* type;
    const char* cache;
  } cases[] = {
      {"/gone.html", "html/gone.html", "text/html; charset=utf-8", ""},
      {"/gone.png", "html/gone.png", "image", "max-age=2000000"},
      {"/sub/gone.js", "html/sub/gone.js", "text/javascript; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    root.writeFile(c.file, "here");
    HttpClient client(server.port());
    EXPECT_EQ(client.request("GET", c.target).body, "here") << c.target;
    EXPECT_EQ(client.request("GET", c.target).body, "here") << c.target;
    fs::remove(root.path() / c.file);
    for (int i = 0; i < 2; ++i) {
      Response r = client.request("GET", c.target);
      EXPECT_EQ(r.status, 200) << c.target;
      EXPECT_EQ(r.body, "File not found") << c.target;
      EXPECT_EQ(r.header("content-type"), c.type) << c.target;
      EXPECT_EQ(r.header("cache-control"), c.cache) << c.target;
    }
    // A folder put where the file was is not a file either.
    fs::create_directory(root.path() / c.file);
    EXPECT_EQ(client.request("GET", c.target).body, "File not found") << c.target;
  }
}

TEST(HttpStaticCache, HeadOfCachedFile) {
  TestServer server;
  server.root().writeFile("html/pic.jpg", "0123456789abc");
  HttpClient client(server.port());
  for (int i = 0; i < 3; ++i) {  // uncached, then cached
    Response head = client.request("HEAD", "/pic.jpg");
    EXPECT_EQ(head.status, 200) << i;
    EXPECT_EQ(head.header("content-length"), "13") << i;
    EXPECT_EQ(head.header("content-type"), "image/jpeg") << i;
    EXPECT_EQ(head.header("cache-control"), "max-age=2000000") << i;
    EXPECT_EQ(head.body, "") << i;
    Response get = client.request("GET", "/pic.jpg");  // the connection is still in step
    EXPECT_EQ(get.body, "0123456789abc") << i;
  }
}

TEST(HttpStaticCache, RepointedLinkNeverLeadsOutOfHtml) {
  TestServer server;
  const auto& root = server.root();
  const fs::path html = root.path() / "html";
  root.writeFile("bin/secret.txt", "SECRET");
  root.writeFile("bin/a.txt", "SECRET");
  root.writeFile("html/index.html", "home");
  root.writeFile("html/inner/a.txt", "inner");
  fs::create_symlink(html / "index.html", html / "alias.txt");
  fs::create_directory_symlink(html / "inner", html / "dir");

  struct Case {
    const char* target;
    const char* link;
    const char* inside;
    fs::path outside;
    bool folder;
  } cases[] = {
      {"/alias.txt", "alias.txt", "home", root.path() / "bin" / "secret.txt", false},
      {"/dir/a.txt", "dir", "inner", root.path() / "bin", true},
  };
  for (const auto& c : cases) {
    HttpClient client(server.port());
    EXPECT_EQ(client.request("GET", c.target).body, c.inside) << c.target;
    EXPECT_EQ(client.request("GET", c.target).body, c.inside) << c.target;
    fs::remove(html / c.link);
    if (c.folder)
      fs::create_directory_symlink(c.outside, html / c.link);
    else
      fs::create_symlink(c.outside, html / c.link);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client.request("GET", c.target).body, "File not found") << c.target;
  }
}

TEST(HttpStaticCache, LargeFileStreamsFromDisk) {
  TestServer server;
  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  server.root().writeFile("html/big.zip", big);
  HttpClient client(server.port());
  for (int i = 0; i < 2; ++i) {
    Response r = client.request("GET", "/big.zip");
    EXPECT_EQ(r.header("content-type"), "application/x-zip-compressed");
    EXPECT_TRUE(r.body == big) << "size " << r.body.size();
  }
  EXPECT_EQ(client.request("HEAD", "/big.zip").header("content-length"), std::to_string(big.size()));
}

TEST(StaticFileCache, KeepsOnlyWhatFitsAndOnlyWhileUnchanged) {
  lumora::test::TempRoot root;
  root.writeFile("a.txt", "aaaa");
  root.writeFile("b.txt", "bbbbbb");
  root.writeFile("big.txt", "0123456789");
  const std::string dir = root.path().string() + "/";
  StaticFileCache cache({/*maxFileBytes=*/8, /*maxTotalBytes=*/8});

  EXPECT_EQ(cache.find("\\a.txt", dir + "a.txt"), nullptr);
  auto a = cache.load("\\a.txt", dir + "a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a, "aaaa");
  EXPECT_EQ(cache.totalBytes(), 4u);
  EXPECT_EQ(cache.find("\\a.txt", dir + "a.txt"), a);

  // Over the total: read for the request, not kept.
  auto b = cache.load("\\b.txt", dir + "b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*b, "bbbbbb");
  EXPECT_EQ(cache.find("\\b.txt", dir + "b.txt"), nullptr);
  EXPECT_EQ(cache.totalBytes(), 4u);

  // Over the per-file limit: not read at all.
  EXPECT_EQ(cache.load("\\big.txt", dir + "big.txt"), nullptr);
  // A folder or a missing file is no file.
  EXPECT_EQ(cache.load("\\x", dir), nullptr);
  EXPECT_EQ(cache.load("\\missing.txt", dir + "missing.txt"), nullptr);

  // A change drops the entry and frees its room.
  root.writeFile("a.txt", "AAAA");
  Touch(root.path() / "a.txt", 5);
  EXPECT_EQ(cache.find("\\a.txt", dir + "a.txt"), nullptr);
  EXPECT_EQ(cache.totalBytes(), 0u);
  auto b2 = cache.load("\\b.txt", dir + "b.txt");
  EXPECT_EQ(cache.find("\\b.txt", dir + "b.txt"), b2);
  EXPECT_EQ(cache.totalBytes(), 6u);
}
