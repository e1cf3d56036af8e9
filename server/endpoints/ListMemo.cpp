#include "server/endpoints/ListMemo.h"

std::shared_ptr<const std::string> ListMemo::get(const std::string& key,
                                                 const std::function<bool(std::string&)>& compute) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = answers_.find(key); it != answers_.end()) return it->second;
    generation = generation_;
  }
  // Computed outside the lock: the first logins of a wave may each compute
  // the same list once, and never wait for each other.
  std::string answer;
  if (!compute(answer)) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(answer));
  std::lock_guard lock(mutex_);
  // An administrator's change committed while compute read may be missing
  // from this answer: it serves this request only.
  if (generation == generation_) answers_.emplace(key, shared);
  return shared;
}

std::shared_ptr<const std::string> ListMemo::peek(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = answers_.find(key);
  return it != answers_.end() ? it->second : nullptr;
}

void ListMemo::invalidate() {
  std::lock_guard lock(mutex_);
  ++generation_;
  answers_.clear();
}

std::size_t ListMemo::size() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}
