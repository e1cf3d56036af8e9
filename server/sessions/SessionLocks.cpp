#include "server/sessions/SessionLocks.h"

#include <memory>
#include <mutex>
#include <unordered_map>

struct SessionLock::Slot {
  std::mutex mutex;
  int users = 0;  // holders and waiters; guarded by the table's mutex
};

namespace {

std::mutex& tableMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<std::int32_t, std::unique_ptr<SessionLock::Slot>>& table() {
  static std::unordered_map<std::int32_t, std::unique_ptr<SessionLock::Slot>> t;
  return t;
}

}  // namespace

SessionLock::SessionLock(std::int32_t session) : session_(session) {
  {
    std::lock_guard guard(tableMutex());
    auto& slot = table()[session];
    if (!slot) slot = std::make_unique<Slot>();
    ++slot->users;
    slot_ = slot.get();
  }
  slot_->mutex.lock();
}

SessionLock::~SessionLock() {
  slot_->mutex.unlock();
  std::lock_guard guard(tableMutex());
  if (--slot_->users == 0) table().erase(session_);
}
