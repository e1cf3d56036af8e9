/*
 * Adapts an HTTP request to dispatchCommand for the administration tables, turning any exception,
 * a bad id included, into the reply "ERROR".
 */
#include "server/endpoints/AdminEndpoints.h"

#include <exception>

#include "core/Text.h"
#include "server/access/AdminAccess.h"
#include "server/commands/AdminCommands.h"

void cmdAction(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::string text;
  try {
    const std::string idText = request.param("id");
    std::int64_t id = -1;
    if (!idText.empty() && !lumora::ParseInt64(idText, id)) throw std::invalid_argument("id");
    // Missing parameters reach dispatchCommand as request.param returns them.
    text = dispatchCommand(ctx, request.param("table"), request.param("action"), request.param("data"), id);
  } catch (const std::exception&) {
    text = "ERROR";
  }
  // An unknown table answers nothing; the HTTP layer's default body goes out.
  if (!text.empty()) reply.setText(std::move(text), "text; charset=utf-8");
}

