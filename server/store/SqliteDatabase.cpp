/*
 * Implements the Database interface on SQLite by running every call inside
 * ConnectionPool::withConnection, so each call works on the calling thread's own connection while
 * holding that connection's mutex. Statements come from the connection's prepare, and a
 * StatementUse resets each one on every return path, so a cached statement keeps no read
 * transaction open. The write paths and Transaction decide between BEGIN IMMEDIATE and joining a
 * transaction that is already open by asking sqlite3_get_autocommit. Errors reach callers as
 * QueryError text in answer or Rows::error, while justExecSQL and Transaction report only a bool.
 */
#include "server/store/SqliteDatabase.h"

#include <exception>

#include "core/Text.h"
#include "server/store/StoreErrors.h"

using lumora::sqlite::Connection;
using lumora::sqlite::StatementUse;
using lumora::store::QueryError;

bool SqliteDatabase::Connect(const std::string& path, std::string& errorMessage) {
  return pool_.connect(path, errorMessage);
}

void SqliteDatabase::Disconnect() {
  pool_.disconnect();
}

// Runs on the thread's writable connection and hands every result row to writeRows, which fills
// answer; a text that does not compile gives false with the QueryError text. withConnection throws
// when no database is connected.
bool SqliteDatabase::SelectSQL(const std::string& sql, const SqlParams& params, std::string& answer) {
  return pool_.withConnection(false, [&](Connection& conn) {
    std::string message;
    sqlite3_stmt* stmt = conn.prepare(sql, params, message);
    if (stmt == nullptr) {
      answer = QueryError(message);
      return false;
    }
    StatementUse use(stmt);
    return conn.writeRows(stmt, answer);
  });
}

// Follows the same route as SelectRows's sibling SelectSQL but fills a Rows value.
// withConnection's bool is dropped, so the caller reads rows.ok or rows.error; an exception from a
// disconnected pool is not caught here.
Rows SqliteDatabase::SelectRows(const std::string& sql, const SqlParams& params) {
  Rows rows;
  pool_.withConnection(false, [&](Connection& conn) {
    std::string message;
    sqlite3_stmt* stmt = conn.prepare(sql, params, message);
    if (stmt == nullptr) {
      rows.error = QueryError(message);
      return false;
    }
    StatementUse use(stmt);
    conn.readRows(stmt, rows);
    return rows.ok;
  });
  return rows;
}

// Serves as the shared body of InsertSQL and ExecSQL. The change count is the difference of
// sqlite3_total_changes64 taken before and after the step loop, and the commit happens only after
// both numbers have been read.
bool SqliteDatabase::write(const std::string& sql, const SqlParams& params, bool insert,
                           std::string& answer) {
  return pool_.withConnection(false, [&](Connection& conn) {
    sqlite3* db = conn.handle();
    std::string message;
    sqlite3_stmt* stmt = conn.prepare(sql, params, message);
    if (stmt == nullptr) {
      answer = QueryError(message);
      return false;
    }
    StatementUse use(stmt);
    // Inside a caller's transaction the statement joins it; alone it takes
    // the write lock up front, so it waits for other writers instead of
    // failing halfway.
    const bool own = sqlite3_get_autocommit(db) != 0;
    // If BEGIN fails, the function returns before any step, so the statement has not run and no
    // transaction is left open.
    if (own && !conn.exec("BEGIN IMMEDIATE;", message)) {
      answer = QueryError(message);
      return false;
    }
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    // Steps to the end and ignores any rows the statement returns, so only SQLITE_DONE counts as
    // success.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      answer = QueryError(sqlite3_errmsg(db));
      // Resets the statement first, so it is no longer active when the transaction ends.
      use.release();
      std::string ignored;
      // Rolls back only a transaction this call opened, and only if it is still open; on some
      // errors SQLite has already rolled back and autocommit is on again.
      if (own && sqlite3_get_autocommit(db) == 0) conn.exec("ROLLBACK;", ignored);
      return false;
    }
    const sqlite3_int64 changed = sqlite3_total_changes64(db) - before;
    const sqlite3_int64 rowId = sqlite3_last_insert_rowid(db);
    use.release();
    if (own && !conn.exec("COMMIT;", message)) {
      std::string ignored;
      if (sqlite3_get_autocommit(db) == 0) conn.exec("ROLLBACK;", ignored);
      answer = QueryError(message);
      return false;
    }
    // Example: inserting one row that gets rowid 42 answers "42" and true; an insert that changed
    // no row answers "0" and false; an update of 3 rows answers "3" and true.
    if (insert && changed > 0) {
      answer = std::to_string(rowId);
      return true;
    }
    answer = std::to_string(changed);
    return !insert;
  });
}

bool SqliteDatabase::InsertSQL(const std::string& sql, const SqlParams& params, std::string& answer) {
  return write(sql, params, true, answer);
}

bool SqliteDatabase::ExecSQL(const std::string& sql, const SqlParams& params, std::string& answer) {
  return write(sql, params, false, answer);
}

// Takes no parameters and gives no error text. It opens no transaction of its own, so it runs in
// autocommit or joins one that is open, and a disconnected pool also gives false.
bool SqliteDatabase::justExecSQL(const std::string& sql) {
  try {
    return pool_.withConnection(false, [&](Connection& conn) {
      std::string message;
      sqlite3_stmt* stmt = conn.prepare(sql, {}, message);
      if (stmt == nullptr) return false;
      StatementUse use(stmt);
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      return rc == SQLITE_DONE;
    });
  } catch (const std::exception&) {
    return false;  // failures of this kind are silent by design
  }
}

bool SqliteDatabase::ReadOnlySelect(const std::string& sql, std::string& answer) {
  // The same test as ParseSQL's, so that nothing but a query gets this far.
  if (lumora::AsciiUpper(sql.substr(0, 7)) != "SELECT ") {
    answer = QueryError("only a single SELECT statement is allowed");
    return false;
  }
  // Uses the thread's second connection, the read-only one, which the pool keeps apart from the
  // writable one.
  return pool_.withConnection(true, [&](Connection& conn) {
    std::string message;
    sqlite3_stmt* stmt = conn.prepare(sql, {}, message);
    if (stmt == nullptr) {
      answer = QueryError(message);
      return false;
    }
    StatementUse use(stmt);
    // This second check is needed because the prefix test alone lets a SELECT with a writing
    // statement behind it through; a statement that can change the file is refused here.
    if (sqlite3_stmt_readonly(stmt) == 0) {
      answer = QueryError("only a single SELECT statement is allowed");
      return false;
    }
    // The deadline is armed only after both checks, right before writeRows steps the statement.
    conn.armDeadline();
    return conn.writeRows(stmt, answer);
  });
}

bool SqliteDatabase::Transaction(const std::function<bool()>& work) {
  try {
    return pool_.withConnection(false, [&](Connection& conn) {
      sqlite3* db = conn.handle();
      // A transaction inside another one becomes a savepoint, so that its
      // own rollback undoes only its own work.
      const bool outer = sqlite3_get_autocommit(db) != 0;
      std::string message;
      // Savepoint names may repeat: ROLLBACK TO and RELEASE act on the innermost savepoint of that
      // name, so deeper nesting still pairs up.
      if (!conn.exec(outer ? "BEGIN IMMEDIATE;" : "SAVEPOINT nested_work;", message)) return false;
      bool ok = false;
      // An exception from work is treated like a false result and leads to the rollback below.
      try {
        ok = work();
      } catch (...) {
        ok = false;
      }
      // A COMMIT or RELEASE that fails falls through to the rollback, just as a false from work
      // does.
      if (ok && conn.exec(outer ? "COMMIT;" : "RELEASE nested_work;", message)) return true;
      std::string ignored;
      if (outer) {
        if (sqlite3_get_autocommit(db) == 0) conn.exec("ROLLBACK;", ignored);
      } else {
        // ROLLBACK TO undoes the work but leaves the savepoint on the stack, so RELEASE follows
        // it.
        conn.exec("ROLLBACK TO nested_work; RELEASE nested_work;", ignored);
      }
      return false;
    });
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<Database> CreateSqliteDatabase() {
  return std::make_unique<SqliteDatabase>();
}
