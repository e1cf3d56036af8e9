#include "server/access/AccessGuards.h"

#include <algorithm>

#include "server/ServerContext.h"

namespace {

AttemptPolicy pupilAddressPolicy() {
  AttemptPolicy p;
  p.freeFailures = 20;
  return p;
}

AttemptPolicy pupilTargetPolicy() {
  AttemptPolicy p;
  p.freeFailures = 5;
  return p;
}

AttemptPolicy adminAddressPolicy() {
  AttemptPolicy p;
  p.freeFailures = 5;
  return p;
}

std::string addressKey(const HttpRequest& request) { return "addr:" + request.remoteAddress; }

}  // namespace

bool DerivationGate::tryEnter(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (busy_.size() >= total_ || busy_.count(address)) return false;
  busy_.insert(address);
  return true;
}

void DerivationGate::leave(const std::string& address) {
  std::lock_guard lock(mutex_);
  busy_.erase(address);
}

AccessGuards::AccessGuards(AttemptLimiter::Clock clock)
    : pupilAddresses(pupilAddressPolicy(), clock),
      pupilTargets(pupilTargetPolicy(), clock),
      adminAddresses(adminAddressPolicy(), clock) {}

void ReplyTooManyAttempts(HttpReply& reply, std::chrono::milliseconds wait) {
  reply.status = 429;
  reply.streamBytes.reset();
  reply.streamFile.clear();
  reply.cacheControl = "no-store";
  reply.setText("Слишком много неверных попыток. Повторите через " + std::to_string(RetrySeconds(wait)) + " с.",
                "text/plain; charset=utf-8");
}

bool PupilMayTry(ServerContext& ctx, const HttpRequest& request, const std::string& target, HttpReply& reply) {
  if (!ctx.guards) return true;
  const auto wait = std::max(ctx.guards->pupilAddresses.retryAfter(addressKey(request)),
                             ctx.guards->pupilTargets.retryAfter(target));
  if (wait.count() == 0) return true;
  ReplyTooManyAttempts(reply, wait);
  return false;
}

void PupilFailed(ServerContext& ctx, const HttpRequest& request, const std::string& target) {
  if (!ctx.guards) return;
  ctx.guards->pupilAddresses.failed(addressKey(request));
  ctx.guards->pupilTargets.failed(target);
}

void PupilSucceeded(ServerContext& ctx, const std::string& target) {
  // The address keeps its count: one pupil's right password must not wipe
  // out a neighbour's guessing.
  if (ctx.guards) ctx.guards->pupilTargets.succeeded(target);
}
