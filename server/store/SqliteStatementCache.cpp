/*
 * Keeps the compiled statements of one connection in least-recently-used order: a hash map points
 * from each text into a list held most-recent first. A hit moves its entry to the front in
 * constant time, and an insert beyond capacity finalizes the entry at the back. get compiles a
 * missing text once with the persistent flag and refuses a text that holds a second statement.
 */
#include "server/store/SqliteStatementCache.h"

namespace lumora::sqlite {

namespace {

// Returns true when only semicolons and whitespace remain or tail is null; example: "SELECT 1; "
// leaves "; ", which passes.
bool isBlankTail(const char* tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    unsigned char c = static_cast<unsigned char>(*tail);
    if (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v')
      return false;
  }
  return true;
}

}  // namespace

sqlite3_stmt* StatementCache::get(sqlite3* db, const std::string& sql, std::string& errorMessage) {
  if (auto it = index_.find(sql); it != index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length counts the terminating NUL, which lets SQLite read the buffer without copying it.
  int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()) + 1,
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) {
    errorMessage = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // A text of only comments or whitespace compiles to no statement.
  if (stmt == nullptr) {
    errorMessage = "empty statement";
    return nullptr;
  }
  if (!isBlankTail(tail)) {
    // Comments after the statement are harmless; a second statement is not.
    sqlite3_stmt* next = nullptr;
    // Compiles the tail only to learn whether it holds a statement; a tail of comments alone gives
    // a null next.
    rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || next != nullptr) {
      sqlite3_finalize(stmt);
      errorMessage = "only one statement can be run at a time";
      return nullptr;
    }
  }
  lru_.emplace_front(sql, stmt);
  index_[sql] = lru_.begin();
  // Example: with capacity 2, texts A and B inserted, then a hit on A, the list is A,B; inserting
  // C makes it C,A,B and B is evicted.
  if (lru_.size() > capacity_) {
    sqlite3_finalize(lru_.back().second);
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
  return stmt;
}

void StatementCache::clear() {
  for (auto& entry : lru_) sqlite3_finalize(entry.second);
  lru_.clear();
  index_.clear();
}

}  // namespace lumora::sqlite
