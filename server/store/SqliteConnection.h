#pragma once
// One SQLite connection with its compiled statements. A connection belongs
// to one thread; its mutex only keeps a disconnecting thread from closing it
// while its owner is in the middle of a statement.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "server/store/Database.h"
#include "server/store/SqliteStatementCache.h"

namespace lumora::sqlite {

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
  Connection(sqlite3* db, bool readOnly);
  static int progress(void* self);

  sqlite3* db_;
  bool readOnly_;
  std::atomic<bool> closed_{false};
  std::chrono::steady_clock::time_point deadline_{};
  StatementCache statements_;
};

}  // namespace lumora::sqlite
