#pragma once
// Counts of requests and errors per endpoint and how long their handlers
// took, kept for the Prometheus text the administrator's /metrics shows.
// Thread-safe; the set of endpoint labels is bounded by the caller (the
// router's own paths, plus "file" and "other").
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

class RequestMetrics {
 public:
  // Upper bounds of the latency buckets, in seconds; "+Inf" follows.
  static constexpr std::array<double, 12> kBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,   0.25,   0.5,   1.0,  2.5,   10.0};

  // One request answered for endpoint; error when it failed (status 400
  // or above, or a handler that threw).
  void record(std::string_view endpoint, bool error, std::chrono::nanoseconds elapsed);

  // lumora_http_requests_total, lumora_http_errors_total (counters) and
  // lumora_http_request_duration_seconds (histogram), each labelled by
  // endpoint, in the Prometheus text format.
  std::string render() const;

 private:
  struct Series {
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    std::array<std::uint64_t, kBuckets.size()> buckets{};  // not cumulative here
    double seconds = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Series, std::less<>> series_;
};

// A label value with backslash, quote and line feed escaped.
std::string PrometheusLabel(std::string_view value);
// A sample value: integers without a fraction, others with enough digits.
std::string PrometheusNumber(double value);
