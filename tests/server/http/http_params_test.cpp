// Request parameters: decoding, order, lookup; and the parameters an
// endpoint sees through the real listener.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>

#include "server/http/ParamDecoder.h"
#include "tests/server/TestServer.h"

using lumora::test::TestServer;

namespace {

// Concatenates piece the given number of times; Repeat("a&", 3) gives "a&a&a&", which decodes to
// three parameters named a with empty values, so the tests use it to reach exact parameter counts.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// Each text must decode to exactly one name and value pair. A plus turns into a space, %XX bytes
// join into UTF-8, and %u takes four hex digits in either letter case. A bad byte or a lone
// surrogate becomes the three-byte replacement character, malformed escapes are kept as typed, and
// only the first equals sign splits name from value.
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
    // ASSERT rather than EXPECT, because params[0] below must exist; a wrong count ends the whole
    // test instead of reading past the list.
    ASSERT_EQ(params.size(), 1u) << c.text;
    EXPECT_EQ(params[0].first, c.name) << c.text;
    EXPECT_EQ(params[0].second, c.value) << c.text;
  }
  EXPECT_TRUE(DecodeParams("").empty());
  // Empty pieces before, between and after separators are skipped, so only a=1 is left.
  EXPECT_EQ(DecodeParams("&&a=1&").size(), 1u);
}

// Body parameters join only for a POST whose media type is the form type, with a charset parameter
// allowed after it. They come before the query's, and a name present in both appears twice, once
// from each.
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

// param compares names without regard to case and returns the first match in list order, so 7 wins
// over 8. An absent name and an empty value both give an empty string, and only hasParam tells
// them apart; a prefix such as id_use matches nothing.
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
  // Escapes are decoded but a plus stays a plus, unlike in parameters.
  EXPECT_EQ(DecodePath("/a%20b+c/%D1%84.html"), "/a b+c/ф.html");
}

TEST(HttpParams, EndpointSeesDecodedRequest) {
  HttpRequest seen;
  // The handler copies the whole request so its raw fields can be checked after the reply arrives.
  TestServer server({{"\\echo.jsn", [&seen](ServerContext&, const HttpRequest& rq, HttpReply& r) {
                        seen = rq;
                        r.setText(rq.param("dup") + "|" + rq.param("NAME") + "|" + rq.param("q"));
                      }}});
  auto r = server.postForm("/echo.jsn?dup=query&q=%u0430+b", "dup=body&name=%D0%B0", {{"X-Test", "yes"}});
  // dup comes from the body because body parameters come first, NAME finds the lowercase name, and
  // the query's %u escape and plus give a value with a space.
  EXPECT_EQ(r.body, "body|а|а b");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/echo.jsn");
  // The raw query and body keep their encoded text; only params holds decoded values.
  EXPECT_EQ(seen.query, "dup=query&q=%u0430+b");
  EXPECT_EQ(seen.body, "dup=body&name=%D0%B0");
  EXPECT_EQ(seen.header("x-test"), "yes");
  EXPECT_EQ(seen.remoteAddress, "127.0.0.1");
  EXPECT_TRUE(seen.remoteIsLoopback);

  // A raw body of another type stays out of the parameters.
  r = server.post("/echo.jsn?dup=query", "dup=body", "application/json");
  // Only the query is decoded, so dup is query and the two names absent from it give empty
  // strings.
  EXPECT_EQ(r.body, "query||");

  // The document path arrives percent-decoded.
  server.get("/%65cho.jsn");
  EXPECT_EQ(seen.path, "/echo.jsn");
}

// Limits apply to body and query together, and the byte limit counts names as well as values. A
// one-byte name plus maxBytes - 1 bytes of value is exactly maxBytes and passes, while the query
// name b adds the one byte that is refused.
TEST(HttpParams, DecodingStopsAtItsLimits) {
  const std::string form = "application/x-www-form-urlencoded";
  const std::size_t maxBytes = kMaxDecodedParamBytes;
  struct Case {
    const char* what;
    std::string body;
    std::string query;
    bool accepted;
  } cases[] = {
      {"as many parameters as allowed", Repeat("a&", kMaxRequestParams), "", true},
      {"one parameter more", Repeat("a&", kMaxRequestParams + 1), "", false},
      {"body and query count together", Repeat("a&", kMaxRequestParams - 1), "b=1&c=2", false},
      {"empty pieces do not count", Repeat("&&a", kMaxRequestParams), "", true},
      {"decoded bytes just at the limit", "a=" + std::string(maxBytes - 1, 'x'), "", true},
      {"one decoded byte more", "a=" + std::string(maxBytes - 1, 'x'), "b", false},
      // Each byte that is no UTF-8 becomes three.
      {"bytes that grow as they are decoded", "a=" + std::string(maxBytes / 2, '\xFF'), "", false},
  };
  for (const auto& c : cases) {
    // The list starts with a stale entry to show that it is replaced, not appended to, whichever
    // way the call ends.
    ParamList params{{"stale", "value"}};
    EXPECT_EQ(DecodeRequestParams("POST", form, c.body, c.query, params), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_FALSE(params.empty()) << c.what;
      EXPECT_NE(params.front().first, "stale") << c.what;
    } else {
      EXPECT_TRUE(params.empty()) << c.what;
      EXPECT_EQ(params.capacity(), 0u) << c.what;  // nothing of the refused list is kept
    }
  }
}

// What a pupil's browser sends at most: a 300-question sheet whose every
// answer is a free text of 500 characters that take three bytes each.
TEST(HttpParams, LargestAnswerSheetArrivesWhole) {
  std::string data = R"({"id_user":2147483647,"id_testing":2147483647,"srs":999999999999999,"answers":[)";
  std::string key;
  for (int i = 0; i < 500; ++i) key += "\xE4\xB8\x80";
  // Each key is 500 three-byte characters, 1500 bytes; percent-encoded that is 4500 characters,
  // and 300 answers give 1,350,000, which is what the size check below expects to exceed.
  for (int n = 1; n <= 300; ++n)
    data += std::string(n > 1 ? "," : "") + R"({"num":)" + std::to_string(n) +
            R"(,"id":9007199254740991,"key":")" + key + R"(","id_file":9007199254740991,"max_ball":0,"user_ball":0})";
  data += "]}";
  std::string encoded;
  for (unsigned char ch : data) {
    static const char* hex = "0123456789ABCDEF";
    // Letters, digits, '-', '_' and '.' pass through; every other byte becomes % and two uppercase
    // hex digits taken from its high and low four bits.
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.')
      encoded += static_cast<char>(ch);
    else
      encoded += {'%', hex[ch >> 4], hex[ch & 15]};
  }
  // Atomic because the handler writes it on a server thread while the test reads it.
  std::atomic<std::size_t> seen{0};
  TestServer server({{"\\getresult.jsn", [&seen](ServerContext&, const HttpRequest& rq, HttpReply& r) {
                        seen = rq.param("data").size();
                        r.setText(rq.param("saveonly"));
                      }}});
  const auto r = server.postForm("/getresult.jsn", "data=" + encoded + "&saveonly=1");
  EXPECT_GT(encoded.size(), 1300000u);  // the size the browser's own encoding gives
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "1");
  // Equal lengths show the decoded value arrived whole, not cut short at any limit.
  EXPECT_EQ(seen, data.size());
}

// Requests over either limit get 413 and a fixed message without running any handler, while a body
// of exactly kMaxRequestParams parameters still reaches it.
TEST(HttpParams, FormOverTheLimitsReachesNoEndpoint) {
  std::atomic<int> calls{0};
  auto count = [&calls](ServerContext&, const HttpRequest&, HttpReply& r) {
    ++calls;
    r.setText("OK");
  };
  TestServer server({{"\\getresult.jsn", count}, {"\\action.cmd", count}});
  struct Case {
    std::string target;
    std::string body;
  } cases[] = {
      // 1.5 MiB, well within the body limit, is 786,432 parameters.
      {"/getresult.jsn", Repeat("a&", 768 * 1024)},
      {"/action.cmd", Repeat("a&", 768 * 1024)},
      {"/getresult.jsn?" + Repeat("q&", kMaxRequestParams), "a=1"},
  };
  for (const auto& c : cases) {
    const auto r = server.postForm(c.target, c.body);
    EXPECT_EQ(r.status, 413) << c.target;
    EXPECT_EQ(r.body, "ERROR - params parse error") << c.target;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(server.postForm("/getresult.jsn", Repeat("a&", kMaxRequestParams)).body, "OK");
  EXPECT_EQ(calls, 1);
}
