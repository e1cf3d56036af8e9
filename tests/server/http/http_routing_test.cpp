// Routing, through the real listener: paths, endpoints, methods and a
// failing handler.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "server/http/Router.h"
#include "tests/server/TestServer.h"

using lumora::test::Response;
using lumora::test::Routes;
using lumora::test::TestServer;

namespace {

// The returned handler appends its text to whatever an earlier handler for the same path already
// set, starting from empty, so a reply shows which handlers ran and in what order.
EndpointHandler Answer(std::string text) {
  return [text](ServerContext&, const HttpRequest&, HttpReply& r) { r.setText(r.text.value_or("") + text); };
}

}  // namespace

// Slashes become backslashes and each .. is dropped as text rather than climbing a level, so
// /a/../../x leaves empty segments. An empty or root path becomes \index.html, a last segment
// without a dot gets .jsn, and the extension comes back lowercased while the path keeps its case.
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

// Both handlers registered for \twice.jsn run, in the order listed. Lookup is case-sensitive on
// the normalised path, and a path with no handler gets a plain 200 page rather than a 404.
TEST(HttpRouting, EndpointsMatchExactlyAndRunInOrder) {
  TestServer server({{"\\getgroups.jsn", Answer("groups")},
                     {"\\twice.jsn", Answer("first;")},
                     {"\\twice.jsn", Answer("second")},
                     {"\\action.cmd", Answer("action")}},
                    nullptr, 4, Routes::OnlyExtra);
  EXPECT_EQ(server.get("/getgroups").body, "groups");
  // The extension is added before matching, and the query is not part of the matched path.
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

TEST(HttpRouting, HeadAnnouncesLengthWithoutBody) {
  TestServer server;
  server.root().writeFile("html/index.html", "0123456789");
  lumora::test::HttpClient client(server.port());
  Response head = client.request("HEAD", "/index.html");
  EXPECT_EQ(head.status, 200);
  // The HEAD reply reports the file's ten bytes in Content-Length yet carries no body.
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
  // Every refused method is tried on an endpoint with and without its extension, on a file and on
  // the root. Each gets 405 with an Allow header and none of the handler's or file's text.
  for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "PROPFIND"}) {
    for (const char* target : {"/getgroups.jsn", "/getgroups", "/index.html", "/"}) {
      const Response r = lumora::test::HttpClient(server.port()).request(method, target);
      EXPECT_EQ(r.status, 405) << method << " " << target;
      EXPECT_EQ(r.header("allow"), "GET, POST, HEAD") << method;
      EXPECT_EQ(r.body.find("groups"), std::string::npos) << method;
      EXPECT_EQ(r.body.find("home"), std::string::npos) << method;
    }
  }
  // No refused request ran the handler; afterwards GET and POST each run it once, making two, and
  // HEAD of the file leaves the count alone.
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(server.get("/getgroups").body, "groups");
  EXPECT_EQ(server.postForm("/getgroups.jsn", "x=1").body, "groups");
  EXPECT_EQ(lumora::test::HttpClient(server.port()).request("HEAD", "/index.html").status, 200);
  EXPECT_EQ(runs.load(), 2);
}

TEST(HttpRouting, HandlerExceptionBecomesMessage) {
  TestServer server({{"\\boom.jsn",
                      [](ServerContext&, const HttpRequest&, HttpReply& r) {
                        // The partly set stream bytes are dropped: the client gets a 200 carrying
                        // only the error message, and the server still answers the next request.
                        r.streamBytes = "half";
                        throw std::runtime_error("broken");
                      }},
                     {"\\ok.jsn", Answer("fine")}});
  Response r = server.get("/boom");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "MSG Ошибка обработки соединения");
  EXPECT_EQ(server.get("/ok").body, "fine");
}
