/*
 * Limits how often failed password attempts may be repeated. AccessGuards holds three attempt
 * limiters, for pupil addresses, for pupil address-and-target pairs and for administrator
 * addresses, all keyed by text and sharing one clock. AddressGroup reduces an IPv6 address to its
 * /64 network so that the addresses of one network count together, while any address without a
 * colon stays as it is. PupilMayTry asks for a wait before an attempt and answers 429 when one is
 * due; PupilFailed and PupilSucceeded report the outcome afterwards. DerivationGate caps how many
 * key derivations run at once, one per address.
 */
#include "server/access/AccessGuards.h"

#include <algorithm>
#include <vector>

#include "server/ServerContext.h"

namespace {

AttemptPolicy pupilAddressPolicy() {
  AttemptPolicy p;
  // A whole address group gets 20 free failures, against 5 for one group and target pair.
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

// All addresses of one /64 share this key, for example "2001:db8:0:1::/64|target".
std::string pairKey(const HttpRequest& request, const std::string& target) {
  return AddressGroup(request.remoteAddress) + "|" + target;
}

// The same for the one address alone ("=" keeps them apart from the group
// keys, which an IPv4 address shares with its group).
std::string soloKey(const std::string& address) { return "addr=" + address; }

// The "=" here and "|" in pairKey keep a single address's pair key apart from its group's.
std::string soloPairKey(const HttpRequest& request, const std::string& target) {
  return request.remoteAddress + "=" + target;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups of 1-4 hex digits separated by ':' (an IPv4 tail counts as two);
// false on anything else.
bool parseGroups(std::string_view text, std::vector<unsigned>& groups, bool ipv4TailAllowed) {
  // An empty side of "::" adds no groups and is accepted.
  if (text.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    const std::string_view part = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (colon == std::string_view::npos && ipv4TailAllowed && part.find('.') != std::string_view::npos) {
      // "::ffff:10.0.0.5": four decimal bytes make the last two groups.
      unsigned bytes[4] = {};
      std::size_t p = 0;
      for (int b = 0; b < 4; ++b) {
        if (b > 0 && (p >= part.size() || part[p++] != '.')) return false;
        const std::size_t first = p;
        while (p < part.size() && p - first < 3 && part[p] >= '0' && part[p] <= '9')
          bytes[b] = bytes[b] * 10 + static_cast<unsigned>(part[p++] - '0');
        if (p == first || bytes[b] > 255) return false;
      }
      if (p != part.size()) return false;
      groups.push_back(bytes[0] << 8 | bytes[1]);
      groups.push_back(bytes[2] << 8 | bytes[3]);
      return true;
    }
    if (part.empty() || part.size() > 4) return false;
    unsigned v = 0;
    for (char c : part) {
      const int d = hexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    groups.push_back(v);
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

}  // namespace

std::string AddressGroup(std::string_view address) {
  // Any address without a colon, IPv4 included, is its own group.
  if (address.find(':') == std::string_view::npos) return std::string(address);
  std::string_view text = address.substr(0, address.find('%'));  // no zone
  std::vector<unsigned> head, tail;
  const std::size_t gap = text.find("::");
  bool ok;
  if (gap == std::string_view::npos) {
    ok = parseGroups(text, head, true) && head.size() == 8;
  } else {
    // Only one "::" may appear, and head and tail together may hold at most 7 groups so that the
    // gap stands for at least one; zeros then fill head up to 8 minus the tail's size before the
    // tail is appended.
    ok = text.find("::", gap + 1) == std::string_view::npos && parseGroups(text.substr(0, gap), head, false) &&
         parseGroups(text.substr(gap + 2), tail, true) && head.size() + tail.size() <= 7;
    if (ok) {
      head.resize(8 - tail.size(), 0);
      head.insert(head.end(), tail.begin(), tail.end());
    }
  }
  // An address that does not parse is returned as given, so it is counted alone.
  if (!ok) return std::string(address);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Only the first four groups are written, in lowercase hex without leading zeros; for example,
  // "2001:DB8:0:1::5" gives "2001:db8:0:1::/64".
  for (int i = 0; i < 4; ++i) {
    std::string group;
    for (unsigned v = head[static_cast<std::size_t>(i)]; ; v >>= 4) {
      group.insert(group.begin(), kHex[v & 15]);
      if (v < 16) break;
    }
    out += group + ":";
  }
  return out + ":/64";
}

std::string AddressKey(std::string_view address) { return "addr:" + AddressGroup(address); }

// A slot is refused when all total_ are taken or this address already holds one; each true must be
// matched by leave with the same address.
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

// The streamed bytes and file are cleared so that only the text goes out, and no-store keeps the
// refusal from being cached.
void ReplyTooManyAttempts(HttpReply& reply, std::chrono::milliseconds wait) {
  reply.status = 429;
  reply.streamBytes.reset();
  reply.streamFile.clear();
  reply.cacheControl = "no-store";
  reply.setText("Слишком много неверных попыток. Повторите через " + std::to_string(RetrySeconds(wait)) + " с.",
                "text/plain; charset=utf-8");
}

bool PupilMayTry(ServerContext& ctx, const HttpRequest& request, const std::string& target, HttpReply& reply,
                 std::string_view ownerAddress) {
  // Without guards every attempt may go ahead.
  if (!ctx.guards) return true;
  // An IPv4 address is its own group: its group keys are its own already.
  const bool owner = !ownerAddress.empty() && ownerAddress == request.remoteAddress &&
                     AddressGroup(request.remoteAddress) != request.remoteAddress;
  const std::string address = owner ? soloKey(request.remoteAddress) : AddressKey(request.remoteAddress);
  const std::string pair = owner ? soloPairKey(request, target) : pairKey(request, target);
  // The longer of the two waits applies; the attempt may go ahead only when both are zero.
  const auto wait = std::max(ctx.guards->pupilAddresses.retryAfter(address), ctx.guards->pupilTargets.retryAfter(pair));
  if (wait.count() == 0) return true;
  ReplyTooManyAttempts(reply, wait);
  return false;
}

void PupilFailed(ServerContext& ctx, const HttpRequest& request, const std::string& target) {
  if (!ctx.guards) return;
  // Group keys always count the failure, and for IPv6 the single-address keys do too, so an
  // owner's own counts still grow.
  ctx.guards->pupilAddresses.failed(AddressKey(request.remoteAddress));
  ctx.guards->pupilTargets.failed(pairKey(request, target));
  if (AddressGroup(request.remoteAddress) == request.remoteAddress) return;
  ctx.guards->pupilAddresses.failed(soloKey(request.remoteAddress));
  ctx.guards->pupilTargets.failed(soloPairKey(request, target));
}

void PupilSucceeded(ServerContext& ctx, const HttpRequest& request, const std::string& target) {
  // The address keeps its count: one pupil's right password must not wipe
  // out a neighbour's guessing.
  if (!ctx.guards) return;
  // Both forms of the pair key are reset whichever form PupilMayTry consulted.
  ctx.guards->pupilTargets.succeeded(pairKey(request, target));
  ctx.guards->pupilTargets.succeeded(soloPairKey(request, target));
}
