#pragma once
// Telling the servers that share a store about an administrator's change,
// so that what each keeps in memory (lists, tests) is read again within a
// second or two. One counter row in the store: a change adds one, every
// server looks at it about once a second. A counter rather than LISTEN/
// NOTIFY: it needs no connection of its own per server, and a server that
// was away (restart, lost connection) still sees that something changed.
#include <cstdint>
#include <functional>
#include <mutex>

#include "server/store/Database.h"

// Adds one to the counter (nothing on a store of one process), and tells
// this process's own listeners at once.
void NoteCatalogueChange(Database& db);

// What this process keeps in memory of the catalogue registers a listener
// that drops it; CatalogueChanged calls every listener.
void AddCatalogueListener(std::function<void()> listener);
void CatalogueChanged();

class CatalogueWatch {
 public:
  explicit CatalogueWatch(Database& db) : db_(db) {}
  // True once for each change noted anywhere since the last call that
  // returned true (the first call only reads the counter). An unreachable
  // store counts as a change: nothing kept is trusted then.
  bool changed();

 private:
  Database& db_;
  std::mutex mutex_;
  bool read_ = false;
  std::int64_t seen_ = 0;
};
