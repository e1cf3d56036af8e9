// Routing, static files and result pages, through the real listener.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "server/http/Router.h"
#include "tests/server/TestServer.h"

using lumora::test::Response;
using lumora::test::Routes;
using lumora::test::TestServer;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

EndpointHandler Answer(std::string text) {
  return [text](ServerContext&, const HttpRequest&, HttpReply& r) { r.setText(r.text.value_or("") + text); };
}

}  // namespace

TEST(HttpRouting, NormalisesPaths) {
  struct Case {
    const char* path;
    const char* normalised;
    const char* ext;
  } cases[] = {
      {"/", "\\index.html", ".html"},
      {"/..", "\\index.html", ".html"},
      {"/getgroups", "\\getgroups.jsn", ".jsn"},
      {"/GetGroups.jsn", "\\GetGroups.jsn", ".jsn"},
      {"/a/../../x", "\\a\\\\\\x.jsn", ".jsn"},
      {"/img/A.JPG", "\\img\\A.JPG", ".jpg"},
      {"/a.b/c", "\\a.b\\c.jsn", ".jsn"},
      {"/action.cmd", "\\action.cmd", ".cmd"},
      {"/....//x.css", "\\\\\\x.css", ".css"},
  };
  for (const auto& c : cases) {
    std::string ext;
    EXPECT_EQ(Router::NormalisePath(c.path, &ext), c.normalised) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
}

TEST(HttpRouting, EndpointsMatchExactlyAndRunInOrder) {
  TestServer server({{"\\getgroups.jsn", Answer("groups")},
                     {"\\twice.jsn", Answer("first;")},
                     {"\\twice.jsn", Answer("second")},
                     {"\\action.cmd", Answer("action")}},
                    nullptr, 4, Routes::OnlyExtra);
  EXPECT_EQ(server.get("/getgroups").body, "groups");
  EXPECT_EQ(server.get("/getgroups.jsn?x=1").body, "groups");
  EXPECT_EQ(server.get("/twice").body, "first;second");
  EXPECT_EQ(server.postForm("/action.cmd", "table=tests").body, "action");

  // Unknown endpoints, or known ones in other letter case, get the default reply.
  for (const char* target : {"/GetGroups.jsn", "/nothing.cmd", "/Action.cmd"}) {
    Response r = server.get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "<html><body><b>200 OK</b></body></html>") << target;
  }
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

TEST(HttpRouting, HeadAnnouncesLengthWithoutBody) {
  TestServer server;
  server.root().writeFile("html/index.html", "0123456789");
  lumora::test::HttpClient client(server.port());
  Response head = client.request("HEAD", "/index.html");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "10");
  EXPECT_EQ(head.body, "");
  // The connection stays usable after a body-less reply.
  EXPECT_EQ(client.request("GET", "/index.html").body, "0123456789");
}

// Only GET, POST and HEAD reach an endpoint or a file; a PUT that listed
// the classes, or a DELETE that ran a command, would be a door left open.
TEST(HttpRouting, OtherMethodsAreRefusedBeforeAnyEndpoint) {
  std::atomic<int> runs{0};
  const EndpointHandler counted = [&runs](ServerContext&, const HttpRequest&, HttpReply& r) {
    ++runs;
    r.setText("groups");
  };
  TestServer server({{"\\getgroups.jsn", counted}}, nullptr, 4, Routes::OnlyExtra);
  server.root().writeFile("html/index.html", "home");
  for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "PROPFIND"}) {
    for (const char* target : {"/getgroups.jsn", "/getgroups", "/index.html", "/"}) {
      const Response r = lumora::test::HttpClient(server.port()).request(method, target);
      EXPECT_EQ(r.status, 405) << method << " " << target;
      EXPECT_EQ(r.header("allow"), "GET, POST, HEAD") << method;
      EXPECT_EQ(r.body.find("groups"), std::string::npos) << method;
      EXPECT_EQ(r.body.find("home"), std::string::npos) << method;
    }
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(server.get("/getgroups").body, "groups");
  EXPECT_EQ(server.postForm("/getgroups.jsn", "x=1").body, "groups");
  EXPECT_EQ(lumora::test::HttpClient(server.port()).request("HEAD", "/index.html").status, 200);
  EXPECT_EQ(runs.load(), 2);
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

TEST(HttpRouting, HandlerExceptionBecomesMessage) {
  TestServer server({{"\\boom.jsn",
                      [](ServerContext&, const HttpRequest&, HttpReply& r) {
                        r.streamBytes = "half";
                        throw std::runtime_error("broken");
                      }},
                     {"\\ok.jsn", Answer("fine")}});
  Response r = server.get("/boom");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "MSG Ошибка обработки соединения");
  EXPECT_EQ(server.get("/ok").body, "fine");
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
