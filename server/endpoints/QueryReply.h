#pragma once
// Replies that are the answer of one statement, for the pupils' lists.
#include <memory>
#include <string>

#include "server/ServerContext.h"
#include "server/store/Database.h"

// Runs a query and makes its answer (tabs as blanks) the reply, as
// "text/plain; charset=utf-8". When sqlText still holds a "|" the reply is
// "ERROR - not all parameters set" and the result false; a store failure to
// open gives "ERROR - params parse error".
bool replyQuery(ServerContext& ctx, const std::string& sqlText, const SqlParams& params,
                HttpReply& reply);

// The same for a list pupils read at the start, answered from ctx.lists
// (when the server keeps one) under key, which names the list and its
// parameters; a failed query answers "ERROR - params parse error" and is not
// remembered.
void replyList(ServerContext& ctx, const std::string& key, const std::string& sqlText,
               const SqlParams& params, HttpReply& reply);

// The list under key as replyList answers it, when it is remembered: reply
// gets the headers, body the bytes. False (nothing set) when it is not.
bool replyRememberedList(ServerContext& ctx, const std::string& key, HttpReply& reply,
                         std::shared_ptr<const std::string>& body);
