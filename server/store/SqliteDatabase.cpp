// The catalogue store on SQLite: one connection per thread, WAL journal,
// synchronous=FULL, BEGIN IMMEDIATE around every write.
#include "server/store/SqliteDatabase.h"

#include "server/store/NameCollation.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/Text.h"

namespace lumora::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr std::size_t kStatementCacheSize = 48;
// The SQL endpoint's queries come from outside: bound their time and size.
constexpr auto kReadOnlyQueryTime = std::chrono::seconds(10);
constexpr int kReadOnlyValueLength = 16 * 1024 * 1024;
constexpr std::size_t kReadOnlyAnswerLength = 64 * 1024 * 1024;

std::string engineMessage(sqlite3* db, int rc) {
  return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

bool isBlankTail(const char* tail) {
  for (; tail != nullptr && *tail != '\0'; ++tail) {
    unsigned char c = static_cast<unsigned char>(*tail);
    if (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v')
      return false;
  }
  return true;
}

// Only reading is allowed on the read-only connection; ATTACH, PRAGMA and the
// like are refused when the statement is compiled.
int readOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

bool bindParams(sqlite3_stmt* stmt, const SqlParams& params, std::string& errorMessage) {
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) != params.size()) {
    errorMessage = "expected " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                   " parameters, got " + std::to_string(params.size());
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(stmt, index);
          else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(stmt, index, v);
          else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt, index, v);
          else return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        },
        params[i]);
    if (rc != SQLITE_OK) {
      errorMessage = sqlite3_errstr(rc);
      return false;
    }
  }
  return true;
}

// Length of a valid UTF-8 sequence at text[i], 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  std::size_t n = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char c1 = byte(i + 1);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F))
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  return n;
}

}  // namespace

std::string QueryError(const std::string& message) {
  return "Ошибка выполнения запроса!\r\n" + message;
}

std::string OpenError(const std::string& path, const std::string& message) {
  return "Ошибка открытия базы данных \"" + path + "\"!\r\n" + message;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = utf8SequenceLength(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string FormatReal(double value) {
  char buffer[400];
  double magnitude = std::fabs(value);
  // Fixed notation keeps day numbers and scores readable by every reader;
  // only extreme magnitudes fall back to the shortest general form.
  auto format = (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21))
                    ? std::chars_format::fixed
                    : std::chars_format::general;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

std::shared_ptr<Connection> Connection::Open(const std::string& path, bool readOnly,
                                             std::string& errorMessage) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a missing file is an error, not a new database.
  // NOMUTEX because the connection's own mutex already serialises its use.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    errorMessage = engineMessage(db, rc);
    sqlite3_close(db);
    return nullptr;
  }
  std::shared_ptr<Connection> conn(new Connection(db, readOnly));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_create_collation_v2(
      db, kNameCollation, SQLITE_UTF8, nullptr,
      [](void*, int na, const void* a, int nb, const void* b) {
        return CompareNames(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                            std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
      },
      nullptr);
  // Reading the schema is what tells a database from any other file.
  const char* setup = readOnly ? "PRAGMA query_only=1; SELECT count(*) FROM sqlite_master;"
                               : "PRAGMA synchronous=FULL; SELECT count(*) FROM sqlite_master;";
  if (!conn->exec(setup, errorMessage)) return nullptr;
  if (readOnly) {
    sqlite3_set_authorizer(db, readOnlyAuthorizer, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kReadOnlyValueLength);
    sqlite3_progress_handler(db, 10000, &Connection::progress, conn.get());
  }
  return conn;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  if (closed_.exchange(true)) return;
  for (auto& entry : lru_) sqlite3_finalize(entry.second);
  lru_.clear();
  index_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int Connection::progress(void* self) {
  auto* conn = static_cast<Connection*>(self);
  return std::chrono::steady_clock::now() > conn->deadline_ ? 1 : 0;
}

void Connection::armDeadline() {
  deadline_ = std::chrono::steady_clock::now() + kReadOnlyQueryTime;
}

bool Connection::exec(const char* sql, std::string& errorMessage) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  errorMessage = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return false;
}

sqlite3_stmt* Connection::prepare(const std::string& sql, const SqlParams& params,
                                  std::string& errorMessage) {
  sqlite3_stmt* stmt = nullptr;
  if (auto it = index_.find(sql); it != index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    stmt = it->second->second;
  } else {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1,
                                SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) {
      errorMessage = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (stmt == nullptr) {
      errorMessage = "empty statement";
      return nullptr;
    }
    if (!isBlankTail(tail)) {
      // Comments after the statement are harmless; a second statement is not.
      sqlite3_stmt* next = nullptr;
      rc = sqlite3_prepare_v2(db_, tail, -1, &next, nullptr);
      sqlite3_finalize(next);
      if (rc != SQLITE_OK || next != nullptr) {
        sqlite3_finalize(stmt);
        errorMessage = "only one statement can be run at a time";
        return nullptr;
      }
    }
    lru_.emplace_front(sql, stmt);
    index_[sql] = lru_.begin();
    if (lru_.size() > kStatementCacheSize) {
      sqlite3_finalize(lru_.back().second);
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
  }
  if (!bindParams(stmt, params, errorMessage)) {
    sqlite3_clear_bindings(stmt);
    return nullptr;
  }
  return stmt;
}

bool Connection::writeRows(sqlite3_stmt* stmt, std::string& answer) {
  std::string out = "[";
  int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  names.reserve(columns);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    std::string quoted;
    AppendJsonString(quoted, name != nullptr ? name : "");
    names.push_back(std::move(quoted));
  }
  bool firstRow = true;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    out += firstRow ? "{" : ",{";
    firstRow = false;
    for (int i = 0; i < columns; ++i) {
      if (i > 0) out += ',';
      out += names[i];
      out += ':';
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          out += "\"\"";
          break;
        case SQLITE_INTEGER:
          out += '"' + std::to_string(sqlite3_column_int64(stmt, i)) + '"';
          break;
        case SQLITE_FLOAT:
          out += '"' + FormatReal(sqlite3_column_double(stmt, i)) + '"';
          break;
        default: {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          int size = sqlite3_column_bytes(stmt, i);
          AppendJsonString(out, std::string_view(text != nullptr ? text : "", size));
        }
      }
    }
    out += '}';
    if (readOnly_ && out.size() > kReadOnlyAnswerLength) {
      answer = QueryError("answer too large");
      return false;
    }
  }
  if (rc != SQLITE_DONE) {
    answer = QueryError(sqlite3_errmsg(db_));
    return false;
  }
  out += ']';
  answer = std::move(out);
  return true;
}

void Connection::readRows(sqlite3_stmt* stmt, Rows& rows) {
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    rows.columns.emplace_back(name != nullptr ? name : "");
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto& row = rows.values.emplace_back();
    row.reserve(columns);
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row.emplace_back(); break;
        case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(stmt, i))); break;
        case SQLITE_FLOAT: row.push_back(FormatReal(sqlite3_column_double(stmt, i))); break;
        default: {
          auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          row.emplace_back(text != nullptr ? text : "", sqlite3_column_bytes(stmt, i));
        }
      }
    }
  }
  rows.ok = rc == SQLITE_DONE;
  if (!rows.ok) {
    rows.error = QueryError(sqlite3_errmsg(db_));
    rows.values.clear();
  }
}

}  // namespace lumora::sqlite

namespace {

using lumora::sqlite::Connection;
using lumora::sqlite::OpenError;
using lumora::sqlite::QueryError;
using lumora::sqlite::StatementUse;

// Connect generations come from one process-wide counter and are never
// reused, so a thread can never pick up a connection of a disconnected or
// destroyed database object, not even one that had the same address.
std::atomic<std::uint64_t> nextGeneration{1};

// This thread's open connections by generation (read-only ones at odd keys).
// They close when the thread ends or when their database disconnects.
thread_local std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> threadConnections;

class SqliteDatabase final : public Database {
 public:
  ~SqliteDatabase() override { Disconnect(); }

  bool Connect(const std::string& path, std::string& errorMessage) override;
  void Disconnect() override;
  bool SelectSQL(const std::string& sql, const SqlParams& params, std::string& answer) override;
  Rows SelectRows(const std::string& sql, const SqlParams& params) override;
  bool InsertSQL(const std::string& sql, const SqlParams& params, std::string& answer) override;
  bool ExecSQL(const std::string& sql, const SqlParams& params, std::string& answer) override;
  bool justExecSQL(const std::string& sql) override;
  bool ReadOnlySelect(const std::string& sql, std::string& answer) override;
  bool Transaction(const std::function<bool()>& work) override;

 private:
  // The calling thread's connection, opened on first use; throws
  // std::runtime_error with the open error when there is none to be had.
  std::shared_ptr<Connection> acquire(bool readOnly);
  // Runs task(conn) with the connection locked; retries once when a
  // concurrent Disconnect closed it between look-up and lock.
  template <class Task>
  bool withConnection(bool readOnly, Task&& task);
  bool write(const std::string& sql, const SqlParams& params, bool insert, std::string& answer);

  std::mutex mutex_;
  std::string path_;
  std::uint64_t generation_ = 0;  // 0 while disconnected
  std::vector<std::weak_ptr<Connection>> connections_;
};

bool SqliteDatabase::Connect(const std::string& path, std::string& errorMessage) {
  Disconnect();
  std::string message;
  auto probe = Connection::Open(path, false, message);
  // WAL is a property of the file: set once here, every connection then uses it.
  if (probe && !probe->exec("PRAGMA journal_mode=WAL;", message)) probe.reset();
  if (!probe) {
    errorMessage = OpenError(path, message);
    std::lock_guard lock(mutex_);
    path_ = path;
    return false;
  }
  std::lock_guard lock(mutex_);
  path_ = path;
  generation_ = nextGeneration.fetch_add(1);
  return true;
}

void SqliteDatabase::Disconnect() {
  std::vector<std::weak_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    generation_ = 0;
    open.swap(connections_);
  }
  for (auto& weak : open) {
    if (auto conn = weak.lock()) {
      std::lock_guard lock(conn->mutex);  // waits for a statement in progress
      conn->close();
    }
  }
}

std::shared_ptr<Connection> SqliteDatabase::acquire(bool readOnly) {
  std::uint64_t generation;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    path = path_;
  }
  if (generation == 0) throw std::runtime_error(OpenError(path, "the database is not connected"));
  const std::uint64_t key = generation * 2 + (readOnly ? 1 : 0);
  if (auto it = threadConnections.find(key); it != threadConnections.end() && !it->second->closed())
    return it->second;
  std::erase_if(threadConnections, [](const auto& entry) { return entry.second->closed(); });

  std::string message;
  auto conn = Connection::Open(path, readOnly, message);
  if (!conn) throw std::runtime_error(OpenError(path, message));
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation)
      throw std::runtime_error(OpenError(path, "the database was disconnected"));
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(conn);
  }
  threadConnections[key] = conn;
  return conn;
}

template <class Task>
bool SqliteDatabase::withConnection(bool readOnly, Task&& task) {
  for (int attempt = 0;; ++attempt) {
    auto conn = acquire(readOnly);
    std::lock_guard lock(conn->mutex);
    if (!conn->closed()) return task(*conn);
    if (attempt > 0) throw std::runtime_error("the database was disconnected");
  }
}

bool SqliteDatabase::SelectSQL(const std::string& sql, const SqlParams& params, std::string& answer) {
  return withConnection(false, [&](Connection& conn) {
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

Rows SqliteDatabase::SelectRows(const std::string& sql, const SqlParams& params) {
  Rows rows;
  withConnection(false, [&](Connection& conn) {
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

bool SqliteDatabase::write(const std::string& sql, const SqlParams& params, bool insert,
                           std::string& answer) {
  return withConnection(false, [&](Connection& conn) {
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
    if (own && !conn.exec("BEGIN IMMEDIATE;", message)) {
      answer = QueryError(message);
      return false;
    }
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      answer = QueryError(sqlite3_errmsg(db));
      use.release();
      std::string ignored;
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

bool SqliteDatabase::justExecSQL(const std::string& sql) {
  try {
    return withConnection(false, [&](Connection& conn) {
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
  return withConnection(true, [&](Connection& conn) {
    std::string message;
    sqlite3_stmt* stmt = conn.prepare(sql, {}, message);
    if (stmt == nullptr) {
      answer = QueryError(message);
      return false;
    }
    StatementUse use(stmt);
    if (sqlite3_stmt_readonly(stmt) == 0) {
      answer = QueryError("only a single SELECT statement is allowed");
      return false;
    }
    conn.armDeadline();
    return conn.writeRows(stmt, answer);
  });
}

bool SqliteDatabase::Transaction(const std::function<bool()>& work) {
  try {
    return withConnection(false, [&](Connection& conn) {
      sqlite3* db = conn.handle();
      // A transaction inside another one becomes a savepoint, so that its
      // own rollback undoes only its own work.
      const bool outer = sqlite3_get_autocommit(db) != 0;
      std::string message;
      if (!conn.exec(outer ? "BEGIN IMMEDIATE;" : "SAVEPOINT nested_work;", message)) return false;
      bool ok = false;
      try {
        ok = work();
      } catch (...) {
        ok = false;
      }
      if (ok && conn.exec(outer ? "COMMIT;" : "RELEASE nested_work;", message)) return true;
      std::string ignored;
      if (outer) {
        if (sqlite3_get_autocommit(db) == 0) conn.exec("ROLLBACK;", ignored);
      } else {
        conn.exec("ROLLBACK TO nested_work; RELEASE nested_work;", ignored);
      }
      return false;
    });
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::unique_ptr<Database> CreateSqliteDatabase() {
  return std::make_unique<SqliteDatabase>();
}
