// Reply helpers shared by the endpoints.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/http/HttpUtils.h"

namespace {

// Answers every SELECT with a fixed text, or throws.
class ScriptedDatabase : public Database {
 public:
  std::string answer;
  bool throws = false;
  std::vector<std::string> ran;

  bool Connect(const std::string&, std::string&) override { return true; }
  void Disconnect() override {}
  bool SelectSQL(const std::string& sql, const SqlParams&, std::string& out) override {
    ran.push_back(sql);
    if (throws) throw std::runtime_error("store down");
    out = answer;
    return true;
  }
  Rows SelectRows(const std::string&, const SqlParams&) override { return {}; }
  bool InsertSQL(const std::string&, const SqlParams&, std::string&) override { return false; }
  bool ExecSQL(const std::string&, const SqlParams&, std::string&) override { return false; }
  bool justExecSQL(const std::string&) override { return false; }
  bool ReadOnlySelect(const std::string&, std::string&) override { return false; }
  bool Transaction(const std::function<bool()>& work) override { return work(); }
};

}  // namespace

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

TEST(HttpUtils, ReplyQueryOutcomes) {
  ScriptedDatabase db;
  ServerContext ctx;

  HttpReply reply;
  EXPECT_FALSE(replyQuery(ctx, "SELECT 1", {}, reply));  // no store
  EXPECT_EQ(reply.text.value_or(""), "ERROR - params parse error");

  ctx.db = &db;
  db.answer = "[{\"a\":\"x\ty\"}]";
  reply = {};
  EXPECT_TRUE(replyQuery(ctx, "SELECT 1", {}, reply));
  EXPECT_EQ(reply.text.value_or(""), "[{\"a\":\"x y\"}]");
  EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");

  // An unfilled placeholder wins over the store's answer, but the statement ran.
  reply = {};
  db.ran.clear();
  EXPECT_FALSE(replyQuery(ctx, "SELECT * FROM users WHERE id=|id_user|", {}, reply));
  EXPECT_EQ(reply.text.value_or(""), "ERROR - not all parameters set");
  EXPECT_EQ(db.ran.size(), 1u);

  db.throws = true;
  reply = {};
  EXPECT_FALSE(replyQuery(ctx, "SELECT 1", {}, reply));
  EXPECT_EQ(reply.text.value_or(""), "ERROR - params parse error");
}

TEST(HttpUtils, ReplyMessageIsBomTextWithCrLf) {
  HttpReply reply;
  reply.setText("stale");
  EXPECT_TRUE(replyMessage("Строка 1\nСтрока 2\r\nСтрока 3", reply));
  EXPECT_FALSE(reply.text.has_value());
  EXPECT_EQ(reply.streamBytes.value_or(""), "\xEF\xBB\xBFMSG Строка 1\r\nСтрока 2\r\nСтрока 3\r\n");
  EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
}
