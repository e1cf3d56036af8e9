#pragma once
// What the administrator reads when a request fails: the protocol client
// and the server speak English in their error lines (for logs); the window
// says the same in Russian, naming the server where it helps.
#include <QString>
#include <string>

#include "protocol/AdminClient.h"

namespace lumora::manager {

// The Russian sentence for a failure and the client's English error line.
QString failureText(protocol::Failure failure, const std::string& error, int retryAfterSeconds = 0);
inline QString failureText(const protocol::ActionReply& reply) {
  return failureText(reply.failure, reply.error, reply.retryAfterSeconds);
}

// The system's English reason for a failed connection ("Connection
// refused"), in Russian; an unknown reason comes back as it is.
QString systemReason(const QString& english);

}  // namespace lumora::manager
