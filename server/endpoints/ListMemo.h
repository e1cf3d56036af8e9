#pragma once
// The lists pupils read at the start (classes, a class's pupils, tests),
// answered from memory: a whole school logging in at once costs the store
// one query per distinct list. Every administrator request forgets them all
// once it has run, since any of them may have changed the catalogue.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ListMemo {
 public:
  // The answer remembered for key, or compute's answer (remembered unless
  // compute fails or the catalogue changed while it ran). Null when compute
  // fails.
  std::shared_ptr<const std::string> get(const std::string& key,
                                         const std::function<bool(std::string&)>& compute);
  // The answer remembered for key, or null: never computes, never waits
  // for a computation (for the listener's I/O thread).
  std::shared_ptr<const std::string> peek(const std::string& key) const;
  // Forgets every answer; answers being computed now are not remembered.
  void invalidate();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> answers_;
};
