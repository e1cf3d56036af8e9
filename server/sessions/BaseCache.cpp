/*
 * Keeps parsed question bases in memory, keyed by path. An entry is served only while the file's
 * modification time and size still match its Stamp. load looks entries up under a shared lock and
 * parses a missing or stale file outside any lock. insert then stores the result under an
 * exclusive lock and, when capacity is reached, evicts the entry with the lowest lastUse. lastUse
 * is stamped from the shared clock_ counter. After a file is rewritten or deleted, callers call
 * forget.
 */
#include "server/sessions/BaseCache.h"

#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

// Fails when either filesystem call fails; load treats such a path as unloadable.
bool BaseCache::stampOf(const std::string& path, Stamp& stamp) {
  std::error_code ec;
  stamp.mtime = fs::last_write_time(path, ec);
  if (ec) return false;
  stamp.size = fs::file_size(path, ec);
  return !ec;
}

std::shared_ptr<const TQuestionBase> BaseCache::load(const std::string& path) {
  Stamp before;
  if (!stampOf(path, before)) return nullptr;
  {
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(path);
    if (it != entries_.end() && it->second.stamp == before) {
      // Both values are atomic, so a reader that holds only the shared lock can still mark the
      // entry as used.
      it->second.lastUse.store(++clock_, std::memory_order_relaxed);
      return it->second.base;
    }
  }
  // Parsed outside the lock: a slow file must not hold up other pupils.
  std::unique_ptr<TQuestionBase> loaded;
  if (!LoadBase(loaded, path) || !loaded) return nullptr;
  std::shared_ptr<const TQuestionBase> base(std::move(loaded));
  // A file replaced while it was read is served once but not remembered.
  Stamp after;
  // The file is stamped before and after parsing, and the base is kept only if the two stamps
  // match.
  if (stampOf(path, after) && after == before) insert(path, before, base);
  return base;
}

void BaseCache::remember(const std::string& path, std::shared_ptr<const TQuestionBase> base) {
  Stamp stamp;
  if (base && stampOf(path, stamp)) insert(path, stamp, std::move(base));
}

void BaseCache::forget(const std::string& path) {
  std::unique_lock lock(mutex_);
  entries_.erase(path);
}

std::size_t BaseCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

void BaseCache::insert(const std::string& path, const Stamp& stamp,
                       std::shared_ptr<const TQuestionBase> base) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    // Eviction happens only when a new path is added; replacing the entry for a path already
    // present never evicts. For example, with capacity 2 and lastUse values 5 and 9, the entry at
    // 5 goes.
    if (capacity_ > 0 && entries_.size() >= capacity_) {
      auto oldest = entries_.begin();
      std::uint64_t oldestUse = std::numeric_limits<std::uint64_t>::max();
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        const std::uint64_t use = e->second.lastUse.load(std::memory_order_relaxed);
        if (use < oldestUse) {
          oldestUse = use;
          oldest = e;
        }
      }
      entries_.erase(oldest);
    }
    // Entry holds an atomic, so it is built in place instead of being copied in.
    it = entries_.try_emplace(path).first;
  }
  it->second.stamp = stamp;
  it->second.base = std::move(base);
  it->second.lastUse.store(++clock_, std::memory_order_relaxed);
}

BaseCache& BaseCache::installedBases() {
  static BaseCache cache;
  return cache;
}

// The copy gets its own question objects, so changing it leaves the shared cached base untouched.
std::unique_ptr<TQuestionBase> CloneBase(const TQuestionBase& base) {
  auto copy = std::make_unique<TQuestionBase>();
  copy->FInfo = base.FInfo;
  for (const auto& q : base.FQuestions) {
    auto c = std::make_unique<TQuestion>();
    q->CopyTo(*c);
    c->FBall = q->FBall;
    c->FBaseID = q->FBaseID;
    copy->addQuestion(std::move(c));
  }
  return copy;
}
