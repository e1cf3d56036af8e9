#include "server/store/GroupCommit.h"

#include "server/store/Database.h"

namespace {

bool runGuarded(const GroupCommit::Work& work) {
  try {
    return work();
  } catch (...) {
    return false;
  }
}

}  // namespace

GroupCommit::GroupCommit(Database& db) : db_(db), thread_([this] { loop(); }) {}

GroupCommit::~GroupCommit() {
  stop();
}

void GroupCommit::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool GroupCommit::run(const Work& work) {
  Item item;
  item.work = &work;
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(&item);
  ++waiting_;
  wake_.notify_one();
  done_.wait(lock, [&] { return item.done; });
  return item.ok;
}

std::size_t GroupCommit::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::uint64_t GroupCommit::groups() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

std::uint64_t GroupCommit::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void GroupCommit::loop() {
  std::vector<Item*> group;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to commit
      group.swap(queue_);
    }
    commit(group);
    {
      std::lock_guard lock(mutex_);
      ++groups_;
      changes_ += group.size();
      waiting_ -= group.size();
      for (Item* item : group) item->done = true;
    }
    done_.notify_all();
    group.clear();
  }
}

void GroupCommit::commit(std::vector<Item*>& group) {
  // Stops at the first change that refuses: the rest of the group is rolled
  // back with it, and each change then runs alone, so one pupil's refused
  // change costs the others a few syncs, never their answer.
  bool refused = false;
  const bool committed = db_.Transaction([&] {
    for (Item* item : group) {
      if (!runGuarded(*item->work)) {
        refused = true;
        return false;
      }
    }
    return true;
  });
  if (committed) {
    for (Item* item : group) item->ok = true;
    return;
  }
  if (!refused) {
    // The commit itself failed (disk full, I/O error): none of the group's
    // changes is stored, and every request hears so.
    for (Item* item : group) item->ok = false;
    return;
  }
  for (Item* item : group) item->ok = db_.Transaction([&] { return runGuarded(*item->work); });
}
