#include "core/Random.h"

#include <chrono>
#include <mutex>
#include <random>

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
  std::uniform_int_distribution<int> dist(0, n - 1);
  std::lock_guard<std::mutex> guard(g.lock);
  return dist(g.engine);
}

std::int64_t NewIdentity() {
  const double day = NowAsDayNumber();
  return static_cast<std::int64_t>(Random(100000)) +
         static_cast<std::int64_t>(day * 1000000.0) * 100000;
}

}  // namespace lumora
