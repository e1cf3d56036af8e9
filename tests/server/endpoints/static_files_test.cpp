// Static files and result pages through the real listener: their types and
// cache headers, the result pages' picture tags, never a path outside
// html/; and files kept in memory and answered on the I/O thread, never
// stale and with the very bytes the ordinary path sends.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "tests/server/TestServer.h"

using lumora::test::HttpClient;
using lumora::test::Response;
using lumora::test::TestServer;

namespace fs = std::filesystem;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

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

std::string Gunzip(const std::string& packed) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "(not gzip)";
  std::string out;
  char buffer[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "(broken gzip)";
}

}  // namespace

// The client's page, scripts and style go out gzip-compressed to a browser
// that accepts it, from the first request (a worker) and from memory alike;
// pictures, and browsers that do not accept gzip, get the bytes as on disk.
TEST(HttpStaticCache, TextGoesCompressedWhenTheBrowserAcceptsIt) {
  TestServer server;
  const auto& root = server.root();
  std::string script;
  for (int i = 0; i < 200; ++i) script += "export function answer" + std::to_string(i) + "() { return 42; }\n";
  root.writeFile("html/app.js", script);
  root.writeFile("html/picture.png", script);
  const struct {
    const char* acceptEncoding;  // empty: no header
    bool gzip;
  } cases[] = {
      {"gzip, deflate, br", true}, {"GZIP", true},       {"br;q=1.0, gzip;q=0.5", true}, {"*", true},
      {"", false},                 {"br", false},        {"gzip;q=0", false},            {"gzip; q=0.000", false},
      {"identity", false},         {"*;q=0", false},     {"x-gzip", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptEncoding);
    lumora::test::Headers headers;
    if (*c.acceptEncoding) headers.emplace_back("Accept-Encoding", c.acceptEncoding);
    for (int round = 0; round < 2; ++round) {  // from a worker, then from memory
      const Response js = server.get("/app.js", headers);
      EXPECT_EQ(js.status, 200);
      EXPECT_EQ(js.header("content-encoding"), c.gzip ? "gzip" : "");
      EXPECT_EQ(c.gzip ? Gunzip(js.body) : js.body, script);
      if (c.gzip) {
        EXPECT_LT(js.body.size(), script.size() / 4);
      }
      EXPECT_EQ(js.header("vary"), "Accept-Encoding");
      EXPECT_EQ(js.header("cache-control"), "no-cache");
      const Response png = server.get("/picture.png", headers);
      EXPECT_FALSE(png.hasHeader("content-encoding"));
      EXPECT_EQ(png.body, script);
      EXPECT_EQ(png.header("cache-control"), "max-age=2000000");
    }
  }
}

// A browser asks whether its copy is current and gets 304 without a body;
// a changed file gets a new validator and its new bytes.
TEST(HttpStaticCache, ConditionalRequestsAnswerNotModified) {
  TestServer server;
  const auto& root = server.root();
  const std::string page = "<html><body>" + std::string(2000, 'x') + "</body></html>";
  root.writeFile("html/index.html", page);
  const Response plain = server.get("/index.html");
  const Response packed = server.get("/index.html", {{"Accept-Encoding", "gzip"}});
  const std::string etag = plain.header("etag"), gzEtag = packed.header("etag");
  const std::string modified = plain.header("last-modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  EXPECT_NE(etag, gzEtag);  // two representations, two tags
  EXPECT_EQ(modified, packed.header("last-modified"));

  const struct {
    lumora::test::Headers headers;
    int status;
  } cases[] = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", gzEtag}, {"Accept-Encoding", "gzip"}}, 304},
      {{{"If-None-Match", "\"other\", " + etag}}, 304},
      {{{"If-None-Match", "W/" + etag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", "yesterday"}}, 200},
      // A date to come proves no copy: the file goes out whole.
      {{{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 200},
      // The tag decides when both are sent.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.headers[0].second);
      const Response r = server.get("/index.html", c.headers);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.status == 304 ? "" : (r.header("content-encoding") == "gzip" ? r.body : page));
      EXPECT_FALSE(r.header("etag").empty());
      // HEAD of a current copy is 304 too.
      if (c.status == 304) {
        EXPECT_EQ(lumora::test::HttpClient(server.port()).request("HEAD", "/index.html", {}, {}, c.headers).status,
                  304);
      }
    }
  }

  root.writeFile("html/index.html", page + "<!-- new -->");
  Touch(root.path() / "html/index.html", 5);
  const Response fresh = server.get("/index.html", {{"If-None-Match", etag}, {"If-Modified-Since", modified}});
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body, page + "<!-- new -->");
  EXPECT_NE(fresh.header("etag"), etag);
}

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
      // Nothing tells a browser to keep the reply for a picture that is gone.
      {"/gone.png", "html/gone.png", "image", ""},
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
      EXPECT_EQ(r.status, 404) << c.target;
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

// The pupils' page carries the class list in its slot, so that a pupil on a
// slow link sees the classes without another round trip; a browser that has
// the page asks after it and gets 304 only while the list is unchanged.
TEST(HttpStaticCache, PupilPageCarriesTheClassList) {
  std::atomic<int> version{0};
  const EndpointHandler groups = [&version](ServerContext&, const HttpRequest&, HttpReply& r) {
    switch (version.load()) {
      case 0: r.setText("\xEF\xBB\xBF[{\"id\":\"1\",\"name\":\"7А\"}]\r\n"); break;
      // A name that tries to end the script element and start its own.
      case 1: r.setText("[{\"id\":\"2\",\"name\":\"</script><script>alert(1)</script><!--\"}]"); break;
      // A database that cannot answer: the page asks for the list itself.
      case 2: r.setText("\xEF\xBB\xBFMSG Сервер занят\r\n"); break;
      default: throw std::runtime_error("database gone");
    }
  };
  TestServer server({{"\\getgroups.jsn", groups}}, nullptr, 4, lumora::test::Routes::OnlyExtra);
  const std::string slot = R"(<script type="application/json" id="lumora-groups">)";
  std::string page = "<!DOCTYPE html><html><head><style>";
  for (int i = 0; i < 100; ++i) page += ".c" + std::to_string(i) + "{color:red}";
  page += "</style></head><body>" + slot + "</script><p>x</p></body></html>";
  server.root().writeFile("html/index.html", page);
  const auto filled = [&](const std::string& list) {
    return page.substr(0, page.find(slot) + slot.size()) + list + page.substr(page.find(slot) + slot.size());
  };
  const lumora::test::Headers gzip{{"Accept-Encoding", "gzip"}};

  Response first = server.get("/");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, filled("[{\"id\":\"1\",\"name\":\"7А\"}]"));
  EXPECT_EQ(first.header("cache-control"), "no-cache");
  const std::string tag = first.header("etag");
  ASSERT_FALSE(tag.empty());
  for (const char* target : {"/", "/index.html"}) {  // from a worker each time, never from memory unfilled
    const Response again = server.get(target, gzip);
    EXPECT_EQ(Gunzip(again.body), first.body) << target;
    EXPECT_EQ(server.get(target, {{"If-None-Match", tag}}).status, 304) << target;
  }

  version = 1;
  Response changed = server.get("/", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200) << "a changed list is a changed page";
  EXPECT_NE(changed.header("etag"), tag);
  EXPECT_EQ(changed.body, filled(R"([{"id":"2","name":"\u003c/script>\u003cscript>alert(1)\u003c/script>\u003c!--"}])"));

  for (int broken : {2, 3}) {
    version = broken;
    const Response r = server.get("/");
    EXPECT_EQ(r.status, 200) << broken;
    EXPECT_EQ(r.body, page) << "without a list the slot stays empty: " << broken;
  }

  // A page without the slot, or another file, goes out as it is.
  server.root().writeFile("html/other.html", slot + "</script>");
  EXPECT_EQ(server.get("/other.html").body, slot + "</script>");
}

TEST(HttpRouting, ServesStaticFilesWithTypes) {
  TestServer server;
  const auto& root = server.root();
  root.writeFile("html/index.html", "<p>home</p>");
  root.writeFile("html/pic.jpg", "JPEGDATA");
  root.writeFile("html/PIC.JPG", "JPEGCAPS");
  root.writeFile("html/logo.png", "PNGDATA");
  root.writeFile("html/app.js", "var a;");
  root.writeFile("html/assets/main-4KQ2XZ7T.js", "var b;");

  struct Case {
    const char* target;
    const char* body;
    const char* type;
    const char* cache;
  } cases[] = {
      // The client's own files are asked after each time, so that an
      // updated installation reaches every browser.
      {"/", "<p>home</p>", "text/html; charset=utf-8", "no-cache"},
      {"/..", "<p>home</p>", "text/html; charset=utf-8", "no-cache"},
      {"/pic.jpg", "JPEGDATA", "image/jpeg", "max-age=2000000"},
      {"/PIC.JPG", "JPEGCAPS", "", "no-cache"},
      {"/logo.png", "PNGDATA", "image", "max-age=2000000"},
      {"/app.js", "var a;", "text/javascript; charset=utf-8", "no-cache"},
      // The script bundle is named by its content: kept for a year, never asked after.
      {"/assets/main-4KQ2XZ7T.js", "var b;", "text/javascript; charset=utf-8", "immutable, max-age=31536000"},
      // A missing file may be there next time: nothing tells a browser to keep the reply.
      {"/missing.html", "File not found", "text/html; charset=utf-8", ""},
      {"/missing.png", "File not found", "image", ""},
      {"/assets/main-OLD.js", "File not found", "text/javascript; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    Response r = server.get(c.target);
    EXPECT_EQ(r.status, std::string(c.body) == "File not found" ? 404 : 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("content-type"), c.type) << c.target;
    EXPECT_EQ(r.hasHeader("content-type"), *c.type != 0) << c.target;
    EXPECT_EQ(r.header("cache-control"), c.cache) << c.target;
  }
}

TEST(HttpRouting, RewritesImageTagsOnlyInResultPages) {
  TestServer server;
  const std::string page = "a [img]12[/img] b [IMG]3[/IMG]\nline2\r\nline3";
  const std::string rewritten = kBom +
                                "a <img src=\"/images/12.jpg\"  style=\"vertical-align: middle\"/> b "
                                "[IMG]3[/IMG]\r\nline2\r\nline3\r\n";
  const auto& root = server.root();
  root.writeFile("html/results/5.html", page);
  root.writeFile("html/results/5.txt", page);
  root.writeFile("html/reports/5.html", kBom + page);  // a BOM of its own is not doubled
  root.writeFile("html/reports/5.txt", page);
  root.writeFile("html/other/5.html", page);

  struct Case {
    const char* target;
    bool rewritten;
  } cases[] = {
      {"/results/5.html", true},  {"/results/5.txt", true}, {"/reports/5.html", true},
      {"/reports/5.txt", false},  {"/other/5.html", false},
  };
  for (const auto& c : cases) {
    Response r = server.get(c.target);
    EXPECT_EQ(r.body, c.rewritten ? rewritten : page) << c.target;
    // A pupil's marks and answers stay out of a shared classroom browser's cache.
    EXPECT_EQ(r.header("cache-control") == "no-store", c.rewritten) << c.target;
  }
}

TEST(HttpRouting, StaticPathsNeverLeaveHtml) {
  TestServer server;
  const auto& root = server.root();
  const std::string secret = "SECRET";
  root.writeFile("bin/secret.txt", secret);
  root.writeFile("secret.txt", secret);
  root.writeFile("html/index.html", "home");
  namespace fs = std::filesystem;
  fs::create_symlink(root.path() / "bin" / "secret.txt", root.path() / "html" / "link.txt");
  fs::create_directory_symlink(root.path() / "bin", root.path() / "html" / "bindir");
  fs::create_symlink(root.path() / "html" / "index.html", root.path() / "html" / "alias.txt");

  for (const char* target :
       {"/../bin/secret.txt", "/../../secret.txt", "/%2e%2e/%2e%2e/bin/secret.txt", "/..%2f..%2fbin%2fsecret.txt",
        "/....//bin/secret.txt", "/%2E%2E%5Csecret.txt", "/link.txt", "/bindir/secret.txt",
        "/bin/secret.txt%00.html"}) {
    Response r = server.get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "File not found") << target;
  }
  // A link that stays inside html/ is an ordinary file.
  EXPECT_EQ(server.get("/alias.txt").body, "home");
}
