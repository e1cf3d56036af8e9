/*
 * Local listeners drop cached catalogue data. NoteCatalogueChange bumps the shared counter row
 * only on a shared store, then calls those listeners. CatalogueWatch::changed polls that counter
 * against the last value it saw.
 */
#include "server/store/CatalogueChanges.h"

#include "core/Text.h"

#include <vector>

namespace {

std::mutex& listenersMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::function<void()>>& listeners() {
  static std::vector<std::function<void()>> list;
  return list;
}

}  // namespace

void AddCatalogueListener(std::function<void()> listener) {
  std::lock_guard lock(listenersMutex());
  listeners().push_back(std::move(listener));
}

void CatalogueChanged() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(listenersMutex());
    // Listeners run on a copy after the lock is released, so one listener may register another
    // without deadlocking.
    copy = listeners();
  }
  for (const auto& listener : copy) listener();
}

void NoteCatalogueChange(Database& db) {
  if (db.shared()) {
    std::string answer;
    db.ExecSQL("UPDATE store_changes SET version = version + 1 WHERE id = 1", {}, answer);
  }
  CatalogueChanged();
}

bool CatalogueWatch::changed() {
  std::int64_t version = -1;
  try {
    const Rows rows = db_.SelectRows("SELECT version FROM store_changes WHERE id = 1", {});
    if (rows.count() != 1 || !lumora::ParseInt64(rows.value(0, "version"), version)) version = -1;
  } catch (const std::exception&) {
    version = -1;
  }
  std::lock_guard lock(mutex_);
  if (version < 0) return true;
  const bool first = !read_;
  read_ = true;
  // Example: a first read of 5 returns false; a later 6 returns true once, then false. A failed
  // read returns true but leaves seen_ unchanged.
  if (!first && version == seen_) return false;
  seen_ = version;
  return !first;
}
