/*
 * Counts failed attempts per key, in the shared AttemptRecords store once share() has set one and
 * in this process's map otherwise. When a store call throws, the call falls back to the local map.
 * Local entries sit in order_ from least to most recently failed, so failed() evicts from the
 * front when capacity is full.
 */
#include "server/access/AttemptLimiter.h"

#include <algorithm>

using namespace std::chrono;

AttemptLimiter::AttemptLimiter(AttemptPolicy policy, Clock clock)
    : policy_(policy), clock_(std::move(clock)) {}

steady_clock::time_point AttemptLimiter::now() const {
  return clock_ ? clock_() : steady_clock::now();
}

AttemptLimiter::Entry* AttemptLimiter::live(const std::string& key, steady_clock::time_point t) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // An entry is dropped only when forgetAfter has passed since its last failure and its block has
  // also ended, so a block longer than forgetAfter is still kept.
  if (t - it->second.last >= policy_.forgetAfter && t >= it->second.blockedUntil) {
    order_.erase(it->second.order);
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void AttemptLimiter::share(std::shared_ptr<AttemptRecords> records, std::string prefix,
                           std::function<std::int64_t()> wallClock) {
  records_ = std::move(records);
  prefix_ = std::move(prefix);
  wallClock_ = std::move(wallClock);
}

std::int64_t AttemptLimiter::wallNow() const {
  if (wallClock_) return wallClock_();
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// With the default policy, failures 1 to 5 wait nothing, failure 6 waits 1 s, 7 waits 2 s and 8
// waits 4 s. The delay doubles until it reaches maxDelay, where the loop stops early and the
// result is capped at 300 s.
milliseconds AttemptLimiter::delayFor(int failures) const {
  const int over = failures - policy_.freeFailures;
  if (over <= 0) return milliseconds::zero();
  milliseconds delay = policy_.firstDelay;
  for (int i = 1; i < over && delay < policy_.maxDelay; ++i) delay *= 2;
  return std::min(delay, policy_.maxDelay);
}

milliseconds AttemptLimiter::retryAfter(const std::string& key) {
  if (records_) {
    try {
      const std::int64_t wait = records_->blockedUntil(prefix_ + key) - wallNow();
      return wait > 0 ? milliseconds(wait) : milliseconds::zero();
    } catch (const std::exception&) {
      // The store is out of reach: this server's own count still holds.
    }
  }
  const auto t = now();
  std::lock_guard lock(mutex_);
  const Entry* e = live(key, t);
  if (!e || e->blockedUntil <= t) return milliseconds::zero();
  // At least 1 ms, so a block ending within the current millisecond still reads as a wait.
  return std::max(milliseconds(1), duration_cast<milliseconds>(e->blockedUntil - t));
}

void AttemptLimiter::failed(const std::string& key) {
  if (records_) {
    try {
      const std::int64_t t = wallNow();
      const int failures = records_->addFailure(prefix_ + key, t, policy_.forgetAfter.count());
      const milliseconds delay = delayFor(failures);
      if (delay.count() > 0) records_->block(prefix_ + key, t + delay.count());
      return;
    } catch (const std::exception&) {
    }
  }
  const auto t = now();
  std::lock_guard lock(mutex_);
  Entry* e = live(key, t);
  if (!e) {
    // A capacity of zero keeps no local counts at all.
    if (policy_.capacity == 0) return;
    while (entries_.size() >= policy_.capacity) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    e = &entries_[key];
    e->order = std::prev(order_.end());
  } else {
    order_.splice(order_.end(), order_, e->order);
  }
  // Capped at 2^20 so repeated failures cannot overflow the int.
  e->failures = std::min(e->failures + 1, 1 << 20);
  e->last = t;
  const milliseconds delay = delayFor(e->failures);
  if (delay.count() > 0) e->blockedUntil = t + delay;
}

void AttemptLimiter::succeeded(const std::string& key) {
  if (records_) {
    try {
      records_->erase(prefix_ + key);
    } catch (const std::exception&) {
    }
  }
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  order_.erase(it->second.order);
  entries_.erase(it);
}

std::size_t AttemptLimiter::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Rounds up, so 1001 ms gives 2 seconds, and a zero wait still reports 1.
long RetrySeconds(milliseconds wait) {
  return std::max<long>(1, static_cast<long>((wait.count() + 999) / 1000));
}
