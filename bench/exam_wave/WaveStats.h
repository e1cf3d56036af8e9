#pragma once
// What the wave measured: latencies per endpoint, errors by kind, pupils
// started and finished over time.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wave {

using Clock = std::chrono::steady_clock;

class WaveStats {
 public:
  void begin() { start_ = Clock::now(); }
  double secondsSinceStart() const;

  void latency(const std::string& endpoint, double millis) { latencies_[endpoint].push_back(millis); }
  // A failed or wrong reply; the kind names the endpoint and what went wrong.
  void error(const std::string& kind) { ++errors_[kind]; }
  // Failures while the server was killed on purpose, kept apart from errors.
  void interrupted(const std::string& kind) { ++interrupted_[kind]; }
  void pupilStarted() { starts_.push_back(secondsSinceStart()); }
  void pupilGotTest() { tests_.push_back(secondsSinceStart()); }
  void pupilFinished() { finishes_.push_back(secondsSinceStart()); }
  void active(int delta);

  std::int64_t errorCount() const;
  const std::map<std::string, std::int64_t>& errors() const { return errors_; }

  nlohmann::json toJson() const;
  // The short table for the terminal.
  std::string table() const;

 private:
  Clock::time_point start_ = Clock::now();
  std::map<std::string, std::vector<double>> latencies_;
  std::map<std::string, std::int64_t> errors_;
  std::map<std::string, std::int64_t> interrupted_;
  std::vector<double> starts_, tests_, finishes_;
  int active_ = 0;
  int peakActive_ = 0;
};

}  // namespace wave
