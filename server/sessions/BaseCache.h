#pragma once
// Parsed question bases kept in memory, so that assembling a test or checking
// a client token does not unscramble and parse the same file on every
// request. An entry is keyed by the file path and is read again as soon as
// the file's modification time or size changes. Entries are immutable and
// shared; a caller that needs to change a base works on CloneBase of it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/QuestionBase.h"

class BaseCache {
 public:
  // capacity 0 keeps every entry; otherwise the least recently used entry
  // goes when a new one would exceed it.
  explicit BaseCache(std::size_t capacity = 0) : capacity_(capacity) {}

  // The base in path, from memory when the file is unchanged; null when the
  // file cannot be loaded (nothing is cached then).
  std::shared_ptr<const TQuestionBase> load(const std::string& path);
  // Puts a base that was just written to path into memory.
  void remember(const std::string& path, std::shared_ptr<const TQuestionBase> base);
  void forget(const std::string& path);
  std::size_t size() const;

  // Installed bases (..\bases\<f>.jsc): few, so all are kept.
  static BaseCache& installedBases();

 private:
  struct Stamp {
    std::filesystem::file_time_type mtime{};
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const TQuestionBase> base;
    std::atomic<std::uint64_t> lastUse{0};
  };

  static bool stampOf(const std::string& path, Stamp& stamp);
  void insert(const std::string& path, const Stamp& stamp,
              std::shared_ptr<const TQuestionBase> base);

  const std::size_t capacity_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::atomic<std::uint64_t> clock_{0};
};

// A deep copy: same header, same questions (identity, points, source base,
// variants and key) in the same order.
std::unique_ptr<TQuestionBase> CloneBase(const TQuestionBase& base);
