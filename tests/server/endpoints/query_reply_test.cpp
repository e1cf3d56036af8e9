// Replies that are one statement's answer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/endpoints/QueryReply.h"
#include "server/store/Database.h"

namespace {

// Answers every SELECT with a fixed text, or throws.
class ScriptedDatabase : public Database {
 public:
  // Copied into the caller's output by every SelectSQL call that does not throw.
  std::string answer;
  bool throws = false;
  // Each statement SelectSQL received, recorded before the throw check, so a call still counts
  // when the store fails.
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

TEST(QueryReply, Outcomes) {
  ScriptedDatabase db;
  ServerContext ctx;

  HttpReply reply;
  // With ctx.db still unset, replyQuery is expected to fail and carry the same text as a throwing
  // store (see the last case).
  EXPECT_FALSE(replyQuery(ctx, "SELECT 1", {}, reply));  // no store
  EXPECT_EQ(reply.text.value_or(""), "ERROR - params parse error");

  ctx.db = &db;
  db.answer = "[{\"a\":\"x\ty\"}]";
  reply = {};
  EXPECT_TRUE(replyQuery(ctx, "SELECT 1", {}, reply));
  // The tab inside the stored value is expected to reach the reply as a single space.
  EXPECT_EQ(reply.text.value_or(""), "[{\"a\":\"x y\"}]");
  EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");

  // An unfilled placeholder wins over the store's answer, but the statement ran.
  reply = {};
  db.ran.clear();
  // |id_user| is left unfilled; the statement still reaches the store once, yet the reply is the
  // parameter error.
  EXPECT_FALSE(replyQuery(ctx, "SELECT * FROM users WHERE id=|id_user|", {}, reply));
  EXPECT_EQ(reply.text.value_or(""), "ERROR - not all parameters set");
  EXPECT_EQ(db.ran.size(), 1u);

  // A store that throws must turn into a false result and an error text, not an escaping
  // exception.
  db.throws = true;
  reply = {};
  EXPECT_FALSE(replyQuery(ctx, "SELECT 1", {}, reply));
  EXPECT_EQ(reply.text.value_or(""), "ERROR - params parse error");
}
