/*
 * Escapes label values and formats sample values for the Prometheus text format, and keeps
 * per-endpoint counters that record updates under a mutex and render copies out and prints as two
 * counters and a cumulative histogram.
 */
#include "server/http/RequestMetrics.h"

#include <cmath>
#include <cstdio>

std::string PrometheusLabel(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // A backslash or quote gets a backslash before it, so a"b becomes a\"b; a line feed becomes
    // the two characters \n.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string PrometheusNumber(double value) {
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (std::isnan(value)) return "NaN";
  char buf[40];
  // Whole values below 1e15 print with no fraction (42.0 gives "42"); others use nine significant
  // digits, so 0.0025 stays "0.0025" and 1e15 gives "1e+15".
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", value);
  else
    std::snprintf(buf, sizeof buf, "%.9g", value);
  return buf;
}

void RequestMetrics::record(std::string_view endpoint, bool error, std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  std::lock_guard lock(mutex_);
  // The map's transparent comparator lets the string_view be looked up without building a string;
  // a new endpoint starts from a zeroed Series.
  auto it = series_.find(endpoint);
  if (it == series_.end()) it = series_.emplace(std::string(endpoint), Series{}).first;
  Series& s = it->second;
  ++s.requests;
  if (error) ++s.errors;
  if (bucket < kBuckets.size()) ++s.buckets[bucket];
  s.seconds += seconds;
}

std::string RequestMetrics::render() const {
  // Copying under the lock and formatting after it keeps record from waiting while the text is
  // built.
  std::map<std::string, Series, std::less<>> copy;
  {
    std::lock_guard lock(mutex_);
    copy = series_;
  }
  std::string out;
  out += "# HELP lumora_http_requests_total Requests answered, by endpoint.\n";
  out += "# TYPE lumora_http_requests_total counter\n";
  for (const auto& [name, s] : copy)
    out += "lumora_http_requests_total{endpoint=\"" + PrometheusLabel(name) + "\"} " +
           PrometheusNumber(static_cast<double>(s.requests)) + "\n";
  out += "# HELP lumora_http_errors_total Requests that failed (status 400 or above, or a handler error), by endpoint.\n";
  out += "# TYPE lumora_http_errors_total counter\n";
  for (const auto& [name, s] : copy)
    out += "lumora_http_errors_total{endpoint=\"" + PrometheusLabel(name) + "\"} " +
           PrometheusNumber(static_cast<double>(s.errors)) + "\n";
  out += "# HELP lumora_http_request_duration_seconds Time the server took to answer, by endpoint.\n";
  out += "# TYPE lumora_http_request_duration_seconds histogram\n";
  for (const auto& [name, s] : copy) {
    const std::string label = "endpoint=\"" + PrometheusLabel(name) + "\"";
    // Buckets are stored per interval, while the format wants each bound to count everything at or
    // below it, so they are summed here.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
      cumulative += s.buckets[i];
      out += "lumora_http_request_duration_seconds_bucket{" + label + ",le=\"" + PrometheusNumber(kBuckets[i]) +
             "\"} " + PrometheusNumber(static_cast<double>(cumulative)) + "\n";
    }
    out += "lumora_http_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
           PrometheusNumber(static_cast<double>(s.requests)) + "\n";
    out += "lumora_http_request_duration_seconds_sum{" + label + "} " + PrometheusNumber(s.seconds) + "\n";
    out += "lumora_http_request_duration_seconds_count{" + label + "} " +
           PrometheusNumber(static_cast<double>(s.requests)) + "\n";
  }
  return out;
}
