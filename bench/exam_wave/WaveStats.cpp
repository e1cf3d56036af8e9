/*
 * Collects the measurements of one load run and turns them into a JSON report and a terminal
 * table. Endpoint latencies in milliseconds are kept raw and sorted only when reported. Pupil
 * starts, test handouts and finishes are stored as seconds since start_, so the largest value in
 * each list is the time of the last such event. table() reads its figures back from toJson(), so
 * both views agree; errors and kill-interrupted failures are counted in separate maps.
 */
#include "bench/exam_wave/WaveStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace wave {

namespace {

// Nearest-rank percentile of an ascending vector: rank = ceil(p/100·n), returned at index rank−1
// and clamped to [0, n−1]. For n = 20 and p = 50, rank is 10 and sorted[9] is returned; for n = 10
// and p = 99, ceil(9.9) = 10 gives sorted[9], the maximum. An empty vector yields 0.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Times are offsets from start_, so the maximum is the moment of the last event; 0 when there were
// none.
double span(const std::vector<double>& times) {
  if (times.empty()) return 0;
  return *std::max_element(times.begin(), times.end());
}

// A zero span (no events, or all at t = 0) yields 0 instead of a division by zero.
double perSecond(std::size_t count, double seconds) {
  return seconds > 0 ? static_cast<double>(count) / seconds : 0;
}

}  // namespace

double WaveStats::secondsSinceStart() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

// peakActive_ only ever rises, so it keeps the highest in-flight count reached even after active_
// falls again.
void WaveStats::active(int delta) {
  active_ += delta;
  peakActive_ = std::max(peakActive_, active_);
}

// Only errors_ is summed; failures recorded through interrupted() are not counted.
std::int64_t WaveStats::errorCount() const {
  std::int64_t n = 0;
  for (const auto& [kind, count] : errors_) n += count;
  return n;
}

nlohmann::json WaveStats::toJson() const {
  nlohmann::json out;
  std::size_t requests = 0;
  nlohmann::json endpoints = nlohmann::json::object();
  for (const auto& [name, values] : latencies_) {
    // Sorts a copy so the method stays const and the recorded order is untouched.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // requests is the number of latency samples over all endpoints.
    requests += sorted.size();
    endpoints[name] = {{"count", sorted.size()},
                       {"p50_ms", percentile(sorted, 50)},
                       {"p95_ms", percentile(sorted, 95)},
                       {"p99_ms", percentile(sorted, 99)},
                       {"max_ms", sorted.empty() ? 0 : sorted.back()}};
  }
  // The wave is taken to end at the last finish, so both the finish rate and the request rate
  // divide by it: 200 finishes with the last at 40 s give 5/s.
  const double wave = span(finishes_);
  out["pupils_started"] = starts_.size();
  out["pupils_with_test"] = tests_.size();
  out["pupils_finished"] = finishes_.size();
  out["last_start_s"] = span(starts_);
  out["last_test_handed_out_s"] = span(tests_);
  out["last_finish_s"] = wave;
  // The start rate uses the start span instead: 100 pupils whose last start is at 10 s give 10/s.
  out["started_per_s"] = perSecond(starts_.size(), span(starts_));
  out["finished_per_s"] = perSecond(finishes_.size(), wave);
  out["requests"] = requests;
  out["requests_per_s"] = perSecond(requests, wave);
  out["peak_active_pupils"] = peakActive_;
  out["endpoints"] = endpoints;
  out["errors"] = errors_;
  out["interrupted_by_kill"] = interrupted_;
  return out;
}

std::string WaveStats::table() const {
  // Reading values back from toJson() keeps the table identical to the JSON report.
  const nlohmann::json j = toJson();
  std::ostringstream out;
  // snprintf truncates anything longer than 255 characters, such as a very long endpoint name,
  // instead of overrunning the buffer.
  char line[256];
  std::snprintf(line, sizeof line,
                "pupils: %zu started (last at %.1f s, %.1f/s), %zu got their test (last at %.1f s), "
                "%zu finished (last at %.1f s, %.1f/s), peak %d active\n",
                j["pupils_started"].get<std::size_t>(), j["last_start_s"].get<double>(),
                j["started_per_s"].get<double>(), j["pupils_with_test"].get<std::size_t>(),
                j["last_test_handed_out_s"].get<double>(), j["pupils_finished"].get<std::size_t>(),
                j["last_finish_s"].get<double>(), j["finished_per_s"].get<double>(), peakActive_);
  out << line;
  std::snprintf(line, sizeof line, "requests: %zu, %.0f/s\n", j["requests"].get<std::size_t>(),
                j["requests_per_s"].get<double>());
  out << line;
  std::snprintf(line, sizeof line, "%-22s %8s %9s %9s %9s %9s\n", "endpoint", "count", "p50 ms", "p95 ms",
                "p99 ms", "max ms");
  out << line;
  // The endpoints object iterates in key order, so rows come out sorted by endpoint name.
  for (const auto& [name, e] : j["endpoints"].items()) {
    std::snprintf(line, sizeof line, "%-22s %8zu %9.1f %9.1f %9.1f %9.1f\n", name.c_str(),
                  e["count"].get<std::size_t>(), e["p50_ms"].get<double>(), e["p95_ms"].get<double>(),
                  e["p99_ms"].get<double>(), e["max_ms"].get<double>());
    out << line;
  }
  // Prints "errors: none" when there are none; otherwise an empty heading followed by one "count
  // kind" line per kind.
  out << "errors: " << (errors_.empty() ? "none" : "") << "\n";
  for (const auto& [kind, count] : errors_) out << "  " << count << "  " << kind << "\n";
  // This section appears only when some failure was recorded as interrupted by the kill.
  if (!interrupted_.empty()) {
    out << "interrupted by the kill (retried, not errors):\n";
    for (const auto& [kind, count] : interrupted_) out << "  " << count << "  " << kind << "\n";
  }
  return out.str();
}

}  // namespace wave
