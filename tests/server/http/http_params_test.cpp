// Request parameters: decoding, order, lookup; and the parameters an
// endpoint sees through the real listener.
#include <gtest/gtest.h>

#include "server/http/ParamDecoder.h"
#include "tests/server/TestServer.h"

using lumora::test::TestServer;

TEST(HttpParams, DecodesPieces) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"a=1+2", "a", "1 2"},
      {"a=%20x", "a", " x"},
      {"a=%D0%B0%D0%B1", "a", "аб"},
      {"a=%u0430", "a", "а"},
      {"a=%U0430", "a", "а"},
      {"a=%uD83D%uDE00", "a", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {"a=%uD83Dx", "a", "\xEF\xBF\xBDx"},           // a lone half is none
      {"a=%uDE00", "a", "\xEF\xBF\xBD"},
      {"a=%FF", "a", "\xEF\xBF\xBD"},                // no UTF-8
      {"a=%zz%4", "a", "%zz%4"},                     // malformed escapes stay
      {"a=%u04", "a", "%u04"},
      {"a=b=c", "a", "b=c"},
      {"flag", "flag", ""},
      {"%D0%B8%D0%BC%D1%8F=1", "имя", "1"},
      {"a=%2B%26%3D", "a", "+&="},
  };
  for (const auto& c : cases) {
    ParamList params = DecodeParams(c.text);
    ASSERT_EQ(params.size(), 1u) << c.text;
    EXPECT_EQ(params[0].first, c.name) << c.text;
    EXPECT_EQ(params[0].second, c.value) << c.text;
  }
  EXPECT_TRUE(DecodeParams("").empty());
  EXPECT_EQ(DecodeParams("&&a=1&").size(), 1u);
}

TEST(HttpParams, FormBodyComesBeforeQuery) {
  struct Case {
    const char* method;
    const char* contentType;
    std::vector<std::string> names;
  } cases[] = {
      {"POST", "application/x-www-form-urlencoded", {"b", "dup", "q", "dup"}},
      {"POST", "application/x-www-form-urlencoded; charset=UTF-8", {"b", "dup", "q", "dup"}},
      {"POST", "text/plain", {"q", "dup"}},
      {"GET", "application/x-www-form-urlencoded", {"q", "dup"}},
  };
  for (const auto& c : cases) {
    ParamList params = DecodeRequestParams(c.method, c.contentType, "b=1&dup=body", "q=2&dup=query");
    std::vector<std::string> names;
    for (const auto& p : params) names.push_back(p.first);
    EXPECT_EQ(names, c.names) << c.method << " " << c.contentType;
  }
}

TEST(HttpParams, LookupIgnoresCaseAndTakesFirst) {
  HttpRequest request;
  request.params = DecodeParams("Id_User=7&id_user=8&pass=&name=%D0%AF");
  EXPECT_EQ(request.param("id_user"), "7");
  EXPECT_EQ(request.param("ID_USER"), "7");
  EXPECT_EQ(request.param("NAME"), "Я");
  EXPECT_TRUE(request.hasParam("pass"));
  EXPECT_EQ(request.param("pass"), "");
  EXPECT_FALSE(request.hasParam("missing"));
  EXPECT_EQ(request.param("missing"), "");
  EXPECT_EQ(request.param("id_use"), "");
}

TEST(HttpParams, DecodesPathWithoutPlus) {
  EXPECT_EQ(DecodePath("/a%20b+c/%D1%84.html"), "/a b+c/ф.html");
}

TEST(HttpParams, EndpointSeesDecodedRequest) {
  HttpRequest seen;
  TestServer server({{"\\echo.jsn", [&seen](ServerContext&, const HttpRequest& rq, HttpReply& r) {
                        seen = rq;
                        r.setText(rq.param("dup") + "|" + rq.param("NAME") + "|" + rq.param("q"));
                      }}});
  auto r = server.postForm("/echo.jsn?dup=query&q=%u0430+b", "dup=body&name=%D0%B0", {{"X-Test", "yes"}});
  EXPECT_EQ(r.body, "body|а|а b");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/echo.jsn");
  EXPECT_EQ(seen.query, "dup=query&q=%u0430+b");
  EXPECT_EQ(seen.body, "dup=body&name=%D0%B0");
  EXPECT_EQ(seen.header("x-test"), "yes");
  EXPECT_EQ(seen.remoteAddress, "127.0.0.1");
  EXPECT_TRUE(seen.remoteIsLoopback);

  // A raw body of another type stays out of the parameters.
  r = server.post("/echo.jsn?dup=query", "dup=body", "application/json");
  EXPECT_EQ(r.body, "query||");

  // The document path arrives percent-decoded.
  server.get("/%65cho.jsn");
  EXPECT_EQ(seen.path, "/echo.jsn");
}
