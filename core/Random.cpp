/*
 * Keeps one Mersenne Twister engine and its mutex in a function-local static, so it is built and
 * clock-seeded on the first draw. Random locks it for each draw. NewIdentity scales the current
 * day number into the high digits and adds a draw below 100000. NewSessionToken does not use the
 * engine and reads OpenSSL bytes instead.
 */
#include "core/Random.h"

#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

#include <openssl/rand.h>

#include "core/DateTime.h"

namespace lumora {
namespace {

struct Generator {
  std::mutex lock;
  std::mt19937_64 engine{static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count())};
};

Generator& generator() {
  static Generator g;
  return g;
}

}  // namespace

int Random(int n) {
  if (n <= 0) return 0;
  Generator& g = generator();
  // Only the engine call needs the lock. The distribution is local to this call, so it is built
  // before the lock is taken.
  std::uniform_int_distribution<int> dist(0, n - 1);
  std::lock_guard<std::mutex> guard(g.lock);
  return dist(g.engine);
}

std::int64_t NewIdentity() {
  const double day = NowAsDayNumber();
  return static_cast<std::int64_t>(Random(100000)) +
         static_cast<std::int64_t>(day * 1000000.0) * 100000;
}

std::int64_t NewSessionToken() {
  constexpr std::uint64_t kLow = 1000000;
  // kSpan is 2^48 - 1000000, so kLow + v stays below 2^48.
  constexpr std::uint64_t kSpan = (std::uint64_t{1} << 48) - kLow;
  for (;;) {
    unsigned char bytes[6];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    std::uint64_t v = 0;
    // Packs the six bytes big-endian into a 48-bit value from 0 to 2^48-1.
    for (unsigned char b : bytes) v = (v << 8) | b;
    // Drawing again above the span keeps the draw uniform.
    if (v < kSpan) return static_cast<std::int64_t>(kLow + v);
  }
}

}  // namespace lumora
