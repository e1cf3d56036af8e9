#pragma once
// Counting failed attempts (a wrong password, session token or administrator
// key) by a key such as "addr:10.0.0.5" or "user:17", and refusing a key for
// a growing while once it has used up its free failures. A success clears the
// key; an entry left alone long enough is forgotten. Memory is bounded: the
// entry touched longest ago makes room for a new one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

struct AttemptPolicy {
  int freeFailures = 5;                                // failures before the first delay
  std::chrono::milliseconds firstDelay{1000};          // doubles with each further failure
  std::chrono::milliseconds maxDelay{300000};
  std::chrono::milliseconds forgetAfter{15 * 60000};   // since the last failure
  std::size_t capacity = 20000;                        // keys remembered at most
};

// Where the counts live when several servers must add them up together, so
// that a guesser cannot spread his tries over them. Times are milliseconds
// since 1970 (every server's wall clock). May throw when the store is gone;
// the limiter then counts in its own memory.
class AttemptRecords {
 public:
  virtual ~AttemptRecords() = default;
  // Adds a failure of key at nowMs, starting again from 1 when the last one
  // was forgetAfterMs ago and no block is running; the new count.
  virtual int addFailure(const std::string& key, std::int64_t nowMs, std::int64_t forgetAfterMs) = 0;
  virtual void block(const std::string& key, std::int64_t untilMs) = 0;
  // The end of key's block; 0 when there is none.
  virtual std::int64_t blockedUntil(const std::string& key) = 0;
  virtual void erase(const std::string& key) = 0;
};

class AttemptLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit AttemptLimiter(AttemptPolicy policy = {}, Clock clock = {});

  // How long key must still wait; zero when it may try now.
  std::chrono::milliseconds retryAfter(const std::string& key);
  void failed(const std::string& key);
  void succeeded(const std::string& key);

  std::size_t size() const;

  // Counts in records from now on, with keys prefixed by prefix (limiters
  // share one table). wallClock gives milliseconds since 1970; empty: the
  // system clock.
  void share(std::shared_ptr<AttemptRecords> records, std::string prefix,
             std::function<std::int64_t()> wallClock = {});

 private:
  struct Entry {
    int failures = 0;
    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::time_point blockedUntil{};
    std::list<std::string>::iterator order;
  };
  std::chrono::steady_clock::time_point now() const;
  // The entry of key, or nullptr once forgotten; lock held.
  Entry* live(const std::string& key, std::chrono::steady_clock::time_point t);

  std::int64_t wallNow() const;
  std::chrono::milliseconds delayFor(int failures) const;

  std::shared_ptr<AttemptRecords> records_;
  std::string prefix_;
  std::function<std::int64_t()> wallClock_;
  AttemptPolicy policy_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // least recently failed first
};

// Whole seconds to wait, at least 1, for a refusal's text.
long RetrySeconds(std::chrono::milliseconds wait);
