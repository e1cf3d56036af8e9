// Reply helpers shared by the endpoints.
#include <gtest/gtest.h>

#include "server/http/HttpUtils.h"

// Each case pairs a request path with the type mimeTypeOf must return. The match is on the
// extension of the last path component and is case-sensitive, so ".JPG", ".json", a dot that
// appears only in a folder name, and a name with no extension all give an empty string.
TEST(HttpUtils, MimeTypesCompareWithCase) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"\\index.html", "text/html; charset=utf-8"}, {"\\a.htm", "text/html; charset=utf-8"},
      {"\\a.txt", "text/html; charset=utf-8"},      {"\\a.jsn", "text/html; charset=utf-8"},
      {"\\a.js", "text/javascript; charset=utf-8"}, {"\\a.jpeg", "image/jpeg"},
      {"\\a.jpg", "image/jpeg"},                    {"\\a.zip", "application/x-zip-compressed"},
      {"\\a.ico", "image"},                         {"\\a.png", "image"},
      {"\\a.gif", "image/gif"},                     {"\\a.emf", "image/x-emf"},
      {"\\a.css", "text/css"},                      {"\\a.JPG", ""},
      {"\\a.json", ""},                             {"\\dir.png\\file", ""},
      {"\\noext", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mimeTypeOf(c.path), c.type) << c.path;
}

TEST(HttpUtils, ReplyMessageIsBomTextWithCrLf) {
  HttpReply reply;
  reply.setText("stale");
  // The text set earlier must be dropped. The reply goes out through streamBytes with "MSG " in
  // front, and every line, whether it ends in a lone LF, a CRLF or nothing, must end in CRLF.
  EXPECT_TRUE(replyMessage("Строка 1\nСтрока 2\r\nСтрока 3", reply));
  EXPECT_FALSE(reply.text.has_value());
  EXPECT_EQ(reply.streamBytes.value_or(""), "\xEF\xBB\xBFMSG Строка 1\r\nСтрока 2\r\nСтрока 3\r\n");
  EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
}
