#pragma once
// The administration endpoint \action.cmd, guarded by the administrator
// access check.
#include <string>
#include <utility>
#include <vector>

#include "server/ServerContext.h"

// The adapter: reads table, action, data and id, runs dispatchCommand and
// replies with its text as "text; charset=utf-8". An id that is not an
// integer, or a command that fails as a whole, replies "ERROR"; an empty id
// means -1.
void cmdAction(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);

