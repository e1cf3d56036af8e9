#include "server/sessions/SessionLocks.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "server/store/Database.h"

struct KeyedLock::Slot {
  std::mutex mutex;
  int users = 0;  // holders and waiters; guarded by the table's mutex
};

namespace {

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

using Table = std::map<std::pair<KeyedLock::Kind, std::int64_t>, std::unique_ptr<KeyedLock::Slot>>;

Table& table() {
  static Table t;
  return t;
}

}  // namespace

namespace {

// The store's key of a lock: sessions in a space of their own (-1), a
// pupil's test as the pair itself (pupil numbers are positive).
std::pair<std::int32_t, std::int32_t> storeKey(KeyedLock::Kind kind, std::int64_t key) {
  if (kind == KeyedLock::Kind::Session) return {-1, static_cast<std::int32_t>(key)};
  return {static_cast<std::int32_t>(key >> 32), static_cast<std::int32_t>(key & 0xFFFFFFFF)};
}

}  // namespace

KeyedLock::KeyedLock(Kind kind, std::int64_t key, Database* db) : kind_(kind), key_(key), db_(db) {
  {
    std::lock_guard guard(tableMutex());
    auto& slot = table()[{kind, key}];
    if (!slot) slot = std::make_unique<Slot>();
    ++slot->users;
    slot_ = slot.get();
  }
  slot_->mutex.lock();
  // The process's own waiters queue above, so each server holds at most one
  // store connection waiting per key.
  if (db_ != nullptr && db_->shared()) {
    try {
      const auto [space, id] = storeKey(kind_, key_);
      db_->LockShared(space, id);
    } catch (...) {
      slot_->mutex.unlock();
      std::lock_guard guard(tableMutex());
      if (--slot_->users == 0) table().erase({kind_, key_});
      throw;
    }
  }
}

KeyedLock::~KeyedLock() {
  if (db_ != nullptr && db_->shared()) {
    const auto [space, id] = storeKey(kind_, key_);
    db_->UnlockShared(space, id);
  }
  slot_->mutex.unlock();
  std::lock_guard guard(tableMutex());
  if (--slot_->users == 0) table().erase({kind_, key_});
}
