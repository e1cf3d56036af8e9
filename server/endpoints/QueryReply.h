#pragma once
// Replies that are the answer of one statement, for the pupils' lists.
#include <string>

#include "server/ServerContext.h"
#include "server/store/Database.h"

// Runs a query and makes its answer (tabs as blanks) the reply, as
// "text/plain; charset=utf-8". When sqlText still holds a "|" the reply is
// "ERROR - not all parameters set" and the result false; a store failure to
// open gives "ERROR - params parse error".
bool replyQuery(ServerContext& ctx, const std::string& sqlText, const SqlParams& params,
                HttpReply& reply);
