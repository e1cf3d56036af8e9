/*
 * Turns one SQL statement into a plain-text reply with every tab replaced by a blank. replyQuery
 * runs the statement each time. replyList asks ctx.lists first, so a list is read once per key
 * until the memo is invalidated. replyRememberedList only peeks at the memo, so the listener's I/O
 * thread can answer without touching the store.
 */
#include "server/endpoints/QueryReply.h"

#include <stdexcept>
#include <utility>

#include "server/endpoints/ListMemo.h"
#include "server/http/ReplyTexts.h"
#include "server/store/Database.h"

bool replyQuery(ServerContext& ctx, const std::string& sqlText, const SqlParams& params, HttpReply& reply) {
  try {
    if (ctx.db == nullptr) throw std::runtime_error("no database");
    std::string answer = ctx.db->ParseSQL(sqlText, params);
    for (char& c : answer)
      if (c == '\t') c = ' ';
    reply.setText(std::move(answer), "text/plain; charset=utf-8");
  } catch (...) {
    reply.setText(std::string(kParamsParseError));
    return false;
  }
  // Checked only after the statement ran, so its answer is overwritten by the error text.
  if (sqlText.find('|') != std::string::npos) {
    reply.setText("ERROR - not all parameters set");
    return false;
  }
  return true;
}

void replyList(ServerContext& ctx, const std::string& key, const std::string& sqlText,
               const SqlParams& params, HttpReply& reply) {
  if (!ctx.lists) {
    replyQuery(ctx, sqlText, params, reply);
    return;
  }
  // Returning false here makes get return null and leaves the memo without this key, so the next
  // request tries again.
  auto answer = ctx.lists->get(key, [&](std::string& text) {
    try {
      if (ctx.db == nullptr || !ctx.db->SelectSQL(sqlText, params, text)) return false;
    } catch (...) {
      return false;
    }
    for (char& c : text)
      if (c == '\t') c = ' ';
    return true;
  });
  if (!answer) {
    reply.setText(std::string(kParamsParseError));
    return;
  }
  reply.setText(*answer, "text/plain; charset=utf-8");
}

bool replyRememberedList(ServerContext& ctx, const std::string& key, HttpReply& reply,
                         std::shared_ptr<const std::string>& body) {
  // On false, body and reply stay as they were, and the caller falls back to a worker.
  if (!ctx.lists) return false;
  body = ctx.lists->peek(key);
  if (!body) return false;
  reply.contentType = "text/plain; charset=utf-8";
  return true;
}
