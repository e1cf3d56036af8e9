// The failed-attempt limiter and the key derivation gate, on a clock the
// tests move by hand.
#include <gtest/gtest.h>

#include "server/access/AccessGuards.h"
#include "server/access/AttemptLimiter.h"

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

}  // namespace
