#pragma once
// One SQLite connection with its prepared statements. A connection belongs to
// one thread; its mutex only keeps a disconnecting thread from closing it
// while its owner is in the middle of a statement.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/store/Database.h"

namespace lumora::sqlite {

// "Ошибка выполнения запроса!" CR LF message.
std::string QueryError(const std::string& message);
// "Ошибка открытия базы данных "path"!" CR LF message.
std::string OpenError(const std::string& path, const std::string& message);

// Appends text as a JSON string: quote, backslash and control characters
// escaped, non-ASCII as it is, invalid UTF-8 bytes as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
// Shortest text that reads back as the same double, with a point and
// without an exponent for ordinary magnitudes.
std::string FormatReal(double value);

class Connection {
 public:
  // Null with the engine's message when the file cannot be opened or is not
  // a database. A read-only connection refuses anything but reading.
  static std::shared_ptr<Connection> Open(const std::string& path, bool readOnly,
                                          std::string& errorMessage);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Finalizes the statements and closes the handle; safe to call twice.
  // The caller holds mutex.
  void close();
  bool closed() const { return closed_.load(); }
  sqlite3* handle() const { return db_; }

  // A cached statement, reset and with params bound; null with the message
  // when the text does not compile, holds more than one statement or the
  // params do not match its placeholders.
  sqlite3_stmt* prepare(const std::string& sql, const SqlParams& params, std::string& errorMessage);
  // Runs a statement without a cache entry (transaction control).
  bool exec(const char* sql, std::string& errorMessage);

  // Steps a prepared query to the end and writes the row list.
  bool writeRows(sqlite3_stmt* stmt, std::string& answer);
  // Steps a prepared query to the end into rows.
  void readRows(sqlite3_stmt* stmt, Rows& rows);

  // Limits of the read-only connection's queries.
  void armDeadline();

  std::recursive_mutex mutex;

 private:
  explicit Connection(sqlite3* db, bool readOnly) : db_(db), readOnly_(readOnly) {}
  static int progress(void* self);

  sqlite3* db_;
  bool readOnly_;
  std::atomic<bool> closed_{false};
  std::chrono::steady_clock::time_point deadline_{};
  // Most recently used first; the server runs the same few texts again and
  // again, so a small cache spares nearly every compile.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index_;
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
