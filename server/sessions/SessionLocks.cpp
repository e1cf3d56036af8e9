#include "server/sessions/SessionLocks.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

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

KeyedLock::KeyedLock(Kind kind, std::int64_t key) : kind_(kind), key_(key) {
  {
    std::lock_guard guard(tableMutex());
    auto& slot = table()[{kind, key}];
    if (!slot) slot = std::make_unique<Slot>();
    ++slot->users;
    slot_ = slot.get();
  }
  slot_->mutex.lock();
}

KeyedLock::~KeyedLock() {
  slot_->mutex.unlock();
  std::lock_guard guard(tableMutex());
  if (--slot_->users == 0) table().erase({kind_, key_});
}
