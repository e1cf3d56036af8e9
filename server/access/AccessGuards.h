#pragma once
// The running server's defences against guessing: failed pupil checks (a
// password, a session token) are counted per address and per address and
// target, failed administrator keys per address, and the slow derivation of
// administrator keys is kept to a few worker threads at a time, one per
// address. Never per target alone: a classmate's wrong guesses would then
// lock the pupil himself out.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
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

// Who a request's address counts as: an IPv4 address alone, an IPv6 address
// by its /64 network ("2001:db8:0:7::/64"), as one machine may take any
// address of its network. Text that is neither stays as it is.
std::string AddressGroup(std::string_view address);

struct AccessGuards {
  explicit AccessGuards(AttemptLimiter::Clock clock = {});

  // Pupils: a class behind one address mistypes more often than one pupil.
  AttemptLimiter pupilAddresses;
  // "<address group>|user:<id>", "<address group>|session:<n>"
  AttemptLimiter pupilTargets;
  AttemptLimiter adminAddresses;
  DerivationGate derivations{2};
};

struct ServerContext;
struct HttpRequest;
struct HttpReply;

// The limiter key of a request's address ("addr:" + its group).
std::string AddressKey(std::string_view address);

// True when neither the request's address nor this address's tries at
// target are waiting out a delay; otherwise the reply is 429 with a short
// text and false. ownerAddress, when known, is the address a session was
// handed out to: a request from exactly that address is judged by that
// address's own failures, not by its IPv6 network's, so that a classmate
// on the same classroom network cannot hold the session's owner up.
bool PupilMayTry(ServerContext& ctx, const HttpRequest& request, const std::string& target, HttpReply& reply,
                 std::string_view ownerAddress = {});
// Failures count for the address group and, where the group holds more
// than this one address, for the address alone too.

void PupilFailed(ServerContext& ctx, const HttpRequest& request, const std::string& target);
void PupilSucceeded(ServerContext& ctx, const HttpRequest& request, const std::string& target);

// Status 429 with a short text naming the seconds to wait.
void ReplyTooManyAttempts(HttpReply& reply, std::chrono::milliseconds wait);
