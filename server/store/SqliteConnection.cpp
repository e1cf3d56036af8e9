/*
 * Wraps one SQLite handle. Open sets it up with the busy timeout, the name collation and either
 * full sync or query-only mode; a read-only connection also gets an authorizer, a value length cap
 * and a time limit driven by the progress handler. prepare takes a cached statement and binds its
 * parameters, and writeRows or readRows then step it to the end. Both readers turn each column
 * into text through columnText, so a value reads the same in JSON answers and in Rows. On a
 * read-only connection, armDeadline must run before each query, because progress compares against
 * the last stored deadline, and the default one is already past.
 */
#include "server/store/SqliteConnection.h"

#include <string_view>
#include <type_traits>
#include <variant>

#include "server/store/NameCollation.h"
#include "server/store/RowsJson.h"
#include "server/store/StoreErrors.h"

namespace lumora::sqlite {

namespace {

using lumora::store::FormatReal;
using lumora::store::QueryError;

// A statement waits up to 10 s for another connection's lock before it fails as busy.
constexpr int kBusyTimeoutMs = 10000;
// Passed to the statement cache as its size.
constexpr std::size_t kStatementCacheSize = 48;
// The SQL endpoint's queries come from outside: bound their time and size.
constexpr auto kReadOnlyQueryTime = std::chrono::seconds(10);
// Caps at 16 MiB any string or blob the read-only connection builds.
constexpr int kReadOnlyValueLength = 16 * 1024 * 1024;
// Caps the read-only connection's whole JSON answer at 64 MiB.
constexpr std::size_t kReadOnlyAnswerLength = 64 * 1024 * 1024;

std::string engineMessage(sqlite3* db, int rc) {
  // sqlite3_errmsg needs a handle; without one, only the result code's generic text is available.
  return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// Only reading is allowed on the read-only connection; ATTACH, PRAGMA and the
// like are refused when the statement is compiled.
int readOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    // SQLITE_FUNCTION lets queries call functions and SQLITE_RECURSIVE allows recursive WITH; any
    // other action, writes included, makes the compile fail.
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
  // A count mismatch is refused before any binding: a statement with two "?" given one value fails
  // with "expected 2 parameters, got 1".
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) != params.size()) {
    errorMessage = "expected " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                   " parameters, got " + std::to_string(params.size());
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1.
    int index = static_cast<int>(i) + 1;
    // SQLITE_TRANSIENT makes SQLite copy each text, so params need not outlive the prepare call.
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

// The column's value as the replies write it: NULL as empty, numbers as
// decimal text (made in scratch), texts straight from the statement, valid
// until the next step.
std::string_view columnText(sqlite3_stmt* stmt, int i, std::string& scratch) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      // scratch is reused for every column, so the returned view holds only until the next call;
      // both callers copy or write it out at once.
      scratch = std::to_string(sqlite3_column_int64(stmt, i));
      return scratch;
    case SQLITE_FLOAT:
      // Reals go through FormatReal, so 2.5 reads as "2.5", not to_string's "2.500000".
      scratch = FormatReal(sqlite3_column_double(stmt, i));
      return scratch;
    default: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      if (text == nullptr) return {};
      return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
}

}  // namespace

Connection::Connection(sqlite3* db, bool readOnly)
    : db_(db), readOnly_(readOnly), statements_(kStatementCacheSize) {}

std::shared_ptr<Connection> Connection::Open(const std::string& path, bool readOnly,
                                             std::string& errorMessage) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a missing file is an error, not a new database.
  // NOMUTEX because the connection's own mutex already serialises its use.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    errorMessage = engineMessage(db, rc);
    // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed here.
    sqlite3_close(db);
    return nullptr;
  }
  // Built with new because the constructor is private; from here on, a failing step returns null
  // and the destructor closes the handle.
  std::shared_ptr<Connection> conn(new Connection(db, readOnly));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_create_collation_v2(
      db, kNameCollation, SQLITE_UTF8, nullptr,
      [](void*, int na, const void* a, int nb, const void* b) {
        // SQLite passes raw byte lengths, so both sides reach CompareNames as sized views, not
        // null-terminated strings.
        return CompareNames(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                            std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
      },
      nullptr);
  // Reading the schema is what tells a database from any other file.
  const char* setup = readOnly ? "PRAGMA query_only=1; SELECT count(*) FROM sqlite_master;"
                               : "PRAGMA synchronous=FULL; SELECT count(*) FROM sqlite_master;";
  // exec runs both statements; the sqlite_master count fails on a file that is not a database.
  if (!conn->exec(setup, errorMessage)) return nullptr;
  if (readOnly) {
    sqlite3_set_authorizer(db, readOnlyAuthorizer, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kReadOnlyValueLength);
    // Every 10000 virtual-machine steps the handler checks the deadline; a return of 1 interrupts
    // the running query.
    sqlite3_progress_handler(db, 10000, &Connection::progress, conn.get());
  }
  return conn;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  // exchange lets only the first call go on, so a close() followed by the destructor does not
  // close the handle twice.
  if (closed_.exchange(true)) return;
  // The cached statements are finalized before the handle is closed.
  statements_.clear();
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
  // sqlite3_exec allocates its message; it is copied into errorMessage before sqlite3_free
  // releases it.
  errorMessage = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return false;
}

sqlite3_stmt* Connection::prepare(const std::string& sql, const SqlParams& params,
                                  std::string& errorMessage) {
  sqlite3_stmt* stmt = statements_.get(db_, sql, errorMessage);
  if (stmt == nullptr) return nullptr;
  if (!bindParams(stmt, params, errorMessage)) {
    // After a partial failure the earlier bindings are cleared, so the cached statement keeps no
    // stale values.
    sqlite3_clear_bindings(stmt);
    return nullptr;
  }
  return stmt;
}

bool Connection::writeRows(sqlite3_stmt* stmt, std::string& answer) {
  // Only the read-only connection limits its answer; 0 leaves the writer unbounded.
  lumora::store::RowsJsonWriter writer(readOnly_ ? kReadOnlyAnswerLength : 0);
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    writer.column(name != nullptr ? name : "");
  }
  std::string scratch;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    writer.beginRow();
    for (int i = 0; i < columns; ++i) writer.cell(columnText(stmt, i, scratch));
    if (!writer.endRow()) {
      answer = QueryError("answer too large");
      return false;
    }
  }
  // Any end other than SQLITE_DONE, such as the progress handler's interrupt or a busy timeout,
  // replaces the answer with an error.
  if (rc != SQLITE_DONE) {
    answer = QueryError(sqlite3_errmsg(db_));
    return false;
  }
  answer = writer.finish();
  return true;
}

void Connection::readRows(sqlite3_stmt* stmt, Rows& rows) {
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    rows.columns.emplace_back(name != nullptr ? name : "");
  }
  std::string scratch;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto& row = rows.values.emplace_back();
    row.reserve(columns);
    for (int i = 0; i < columns; ++i) row.emplace_back(columnText(stmt, i, scratch));
  }
  rows.ok = rc == SQLITE_DONE;
  if (!rows.ok) {
    rows.error = QueryError(sqlite3_errmsg(db_));
    // Rows read before a failure are dropped, so callers never see a partial result next to ok
    // false.
    rows.values.clear();
  }
}

}  // namespace lumora::sqlite
