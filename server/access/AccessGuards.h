#pragma once
// The running server's defences against guessing: failed pupil checks (a
// password, a session token) and failed administrator keys are counted per
// address and per target, and the slow derivation of administrator keys is
// kept to a few worker threads at a time, one per address.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>

#include "server/access/AttemptLimiter.h"

// Admits at most `total` key derivations at once and at most one per
// address; a request that finds no room is refused, never queued, so it
// holds no worker thread that a pupil is waiting for.
class DerivationGate {
 public:
  explicit DerivationGate(std::size_t total) : total_(total) {}
  bool tryEnter(const std::string& address);
  void leave(const std::string& address);

 private:
  std::size_t total_;
  std::mutex mutex_;
  std::unordered_set<std::string> busy_;
};

struct AccessGuards {
  explicit AccessGuards(AttemptLimiter::Clock clock = {});

  // Pupils: a class behind one address mistypes more often than one pupil.
  AttemptLimiter pupilAddresses;
  AttemptLimiter pupilTargets;  // "user:<id>", "session:<n>"
  AttemptLimiter adminAddresses;
  DerivationGate derivations{2};
};

struct ServerContext;
struct HttpRequest;
struct HttpReply;

// True when neither the request's address nor target is waiting out a
// delay; otherwise the reply is 429 with a short text and false.
bool PupilMayTry(ServerContext& ctx, const HttpRequest& request, const std::string& target, HttpReply& reply);
void PupilFailed(ServerContext& ctx, const HttpRequest& request, const std::string& target);
void PupilSucceeded(ServerContext& ctx, const std::string& target);

// Status 429 with a short text naming the seconds to wait.
void ReplyTooManyAttempts(HttpReply& reply, std::chrono::milliseconds wait);
