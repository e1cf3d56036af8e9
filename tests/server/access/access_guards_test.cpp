// The failed-attempt limiter and the key derivation gate, on a clock the
// tests move by hand.
#include <gtest/gtest.h>

#include "server/access/AccessGuards.h"
#include "server/access/AttemptLimiter.h"
#include "server/ServerContext.h"
#include "server/http/HttpTypes.h"

using namespace std::chrono;

namespace {

struct ManualClock {
  steady_clock::time_point t{steady_clock::now()};
  AttemptLimiter::Clock fn() {
    return [this] { return t; };
  }
};

AttemptPolicy policy(int freeFailures) {
  AttemptPolicy p;
  p.freeFailures = freeFailures;
  p.firstDelay = seconds(1);
  p.maxDelay = seconds(8);
  p.forgetAfter = minutes(10);
  p.capacity = 3;
  return p;
}

TEST(AttemptLimiter, DelaysGrowAfterTheFreeFailuresAndASuccessClears) {
  ManualClock clock;
  AttemptLimiter limiter(policy(2), clock.fn());
  // Each failure, then the wait it leaves: none for the free ones, then
  // doubling up to the cap.
  const milliseconds expected[] = {0s, 0s, 1s, 2s, 4s, 8s, 8s};
  for (const auto wait : expected) {
    EXPECT_EQ(limiter.retryAfter("user:1"), 0ms);
    limiter.failed("user:1");
    EXPECT_EQ(limiter.retryAfter("user:1"), wait);
    EXPECT_EQ(limiter.retryAfter("user:2"), 0ms) << "other keys are not held up";
    clock.t += wait;
  }
  limiter.failed("user:1");
  clock.t += 3s;
  EXPECT_EQ(limiter.retryAfter("user:1"), 5s);
  limiter.succeeded("user:1");
  EXPECT_EQ(limiter.retryAfter("user:1"), 0ms);
  limiter.failed("user:1");
  limiter.failed("user:1");
  EXPECT_EQ(limiter.retryAfter("user:1"), 0ms) << "a success gives the free failures back";
}

TEST(AttemptLimiter, ForgetsOldFailuresAndStaysBounded) {
  ManualClock clock;
  AttemptLimiter limiter(policy(1), clock.fn());
  limiter.failed("a");
  limiter.failed("a");
  EXPECT_EQ(limiter.retryAfter("a"), 1s);
  clock.t += 10min;
  EXPECT_EQ(limiter.retryAfter("a"), 0ms);
  limiter.failed("a");
  EXPECT_EQ(limiter.retryAfter("a"), 0ms) << "forgotten: the free failure again";
  EXPECT_EQ(limiter.size(), 1u);

  for (const char* key : {"b", "c", "d", "e"}) limiter.failed(key);
  EXPECT_EQ(limiter.size(), 3u);
  limiter.failed("e");
  EXPECT_EQ(limiter.retryAfter("e"), 1s) << "the newest keys are kept";
}

TEST(DerivationGate, OnePerAddressAndABoundOverall) {
  DerivationGate gate(2);
  EXPECT_TRUE(gate.tryEnter("10.0.0.1"));
  EXPECT_FALSE(gate.tryEnter("10.0.0.1")) << "one derivation at a time per address";
  EXPECT_TRUE(gate.tryEnter("10.0.0.2"));
  EXPECT_FALSE(gate.tryEnter("10.0.0.3")) << "every slot busy: refused, not queued";
  gate.leave("10.0.0.1");
  EXPECT_TRUE(gate.tryEnter("10.0.0.3"));
  EXPECT_FALSE(gate.tryEnter("10.0.0.1")) << "still two busy";
  gate.leave("10.0.0.2");
  EXPECT_TRUE(gate.tryEnter("10.0.0.1"));
}

// One machine may take any address of its IPv6 network: the limits count a
// /64 as one address. IPv4 addresses stay single.
TEST(AddressGroup, IPv6CountsPerSixtyFourAndIPv4Alone) {
  const struct {
    const char* address;
    const char* group;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"2001:db8:0:7::1", "2001:db8:0:7::/64"},
      {"2001:0DB8:0000:0007:ffff:1:2:3", "2001:db8:0:7::/64"},
      {"2001:db8:0:7:a:b:1.2.3.4", "2001:db8:0:7::/64"},
      {"fe80::1%eth0", "fe80:0:0:0::/64"},
      {"::1", "0:0:0:0::/64"},
      {"::", "0:0:0:0::/64"},
      {"2001:db8::", "2001:db8:0:0::/64"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},  // no address: kept as it is
      {"1::2::3", "1::2::3"},
      {"12345::1", "12345::1"},
      {"::ffff:300.1.1.1", "::ffff:300.1.1.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressGroup(c.address), c.group) << c.address;
  EXPECT_EQ(AddressGroup("2001:db8:0:7::1"), AddressGroup("2001:db8:0:7:dead:beef:0:2"));
  EXPECT_NE(AddressGroup("2001:db8:0:7::1"), AddressGroup("2001:db8:0:8::1"));
}

// Addresses of one IPv6 network count together, so that a machine cannot
// escape its wait by taking another address of its network; but a classroom
// is one such network, and a classmate's wrong tokens must not hold up the
// session's owner, who is judged by his own address's failures alone.
TEST(PupilGuards, ASessionsOwnerIsJudgedByHisOwnAddressAlone) {
  ManualClock clock;
  ServerContext ctx;
  ctx.guards = std::make_shared<AccessGuards>(clock.fn());
  const auto from = [](const char* address) {
    HttpRequest r;
    r.remoteAddress = address;
    return r;
  };
  const auto mayTry = [&](const char* address, const char* owner, const std::string& target = "session:5") {
    HttpReply reply;
    return PupilMayTry(ctx, from(address), target, reply, owner);
  };
  const char* owner = "2001:db8:0:7::10";
  const char* classmate = "2001:db8:0:7::20";
  for (int i = 0; i < 30; ++i) PupilFailed(ctx, from(classmate), "session:5");
  EXPECT_FALSE(mayTry(classmate, owner)) << "the guessing machine waits";
  EXPECT_FALSE(mayTry("2001:db8:0:7::21", owner)) << "and another address of its network does too";
  EXPECT_TRUE(mayTry(owner, owner)) << "the owner is not held up";
  EXPECT_FALSE(mayTry(owner, "")) << "where no owner is known, the network's count holds";

  // The owner's own wrong tokens still count against him.
  ctx.guards = std::make_shared<AccessGuards>(clock.fn());
  for (const char* address : {owner, "10.0.0.5"}) {
    SCOPED_TRACE(address);
    for (int i = 0; i < 6; ++i) PupilFailed(ctx, from(address), "session:6");
    EXPECT_FALSE(mayTry(address, address, "session:6"));
    clock.t += minutes(20);
    EXPECT_TRUE(mayTry(address, address, "session:6"));
  }
}

}  // namespace
