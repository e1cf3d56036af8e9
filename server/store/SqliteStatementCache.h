#pragma once
// The compiled statements of one SQLite connection, by their text. The
// server runs the same few texts again and again, so a small cache of the
// most recently used spares nearly every compile.
#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace lumora::sqlite {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The compiled statement for sql on db, compiled and kept on first use;
  // null with the message when the text does not compile or holds more
  // than one statement. The least recently used leaves when the cache is
  // full.
  sqlite3_stmt* get(sqlite3* db, const std::string& sql, std::string& errorMessage);
  // Finalizes every statement; done before the connection closes.
  void clear();

 private:
  using Entry = std::pair<std::string, sqlite3_stmt*>;
  std::size_t capacity_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// Resets a statement and clears its bindings when leaving scope, so a
// cached statement never keeps a read transaction open.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() { release(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  void release() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      stmt_ = nullptr;
    }
  }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace lumora::sqlite
