// The catalogue store on PostgreSQL through libpq: one connection per
// worker thread, every statement prepared once per connection, answers
// rendered as the SQLite store renders them so that no caller can tell the
// two apart. Several servers share one database; what one process alone
// used to guard (a session's lock, a guesser's failures) is then guarded
// here too.
#include "server/store/PostgresDatabase.h"

#include <libpq-fe.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/Text.h"
#include "server/store/Database.h"
#include "server/store/RowsJson.h"
#include "server/store/StoreErrors.h"

namespace lumora::pg {

namespace {

// Type numbers of pg_type that need rewriting on the way out.
constexpr unsigned kBoolOid = 16;
// Float and numeric columns arrive in PostgreSQL's text form, and NormaliseNumber reformats them
// through FormatReal. Boolean columns arrive as "t" or "f".
constexpr unsigned kFloat4Oid = 700;
constexpr unsigned kFloat8Oid = 701;
constexpr unsigned kNumericOid = 1700;

// Only ASCII letters, digits and underscore form a word, so a name such as returning_id is one
// word, upper-cased to RETURNING_ID, and never taken for the RETURNING keyword. A byte of a UTF-8
// letter is not a word character and is copied on its own.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The SQL endpoint's queries come from outside: bound their time and size.
constexpr int kReadOnlyQueryMs = 10000;
// The 64 MiB cap on ReadOnlySelect's JSON answer, handed to RowsJsonWriter; kReadOnlyQueryMs above
// becomes statement_timeout, which PostgreSQL reads as milliseconds (10 s).
constexpr std::size_t kReadOnlyAnswerLength = 64 * 1024 * 1024;

// One pass that renumbers each "?" outside quotes and "--" comments as $1, $2, … and leaves their
// count in count. For an insert without a RETURNING word it also appends " RETURNING id". Example:
// "INSERT INTO t (a, b) VALUES (?, 'x?');" becomes "INSERT INTO t (a, b) VALUES ($1, 'x?')
// RETURNING id", with count 1.
std::string TranslateStatement(std::string_view sql, bool insert, int& count) {
  std::string out;
  out.reserve(sql.size() + 16);
  count = 0;
  bool returning = false;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    // Both text quotes and name quotes are skipped whole, so a "?" or the word RETURNING inside
    // them is neither counted nor seen.
    if (c == '\'' || c == '"') {
      // A quoted text or name, with its doubled quotes, goes through as is.
      std::size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          // A doubled quote, as in 'it''s', is an escaped quote: both are stepped over and the
          // scan goes on inside the same quoted text.
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      // Takes in the closing quote; a quote never closed runs to the end of the text, and the
      // clamp keeps end within the string.
      end = std::min(end + 1, sql.size());
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // When there is no newline, find gives npos and the clamp ends the comment at the end of the
      // text. A newline is left for the plain-character branch on the next pass.
      const std::size_t end = std::min(sql.find('\n', i), sql.size());
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '?') {
      // ++count comes first, so the first mark becomes $1.
      out += '$' + std::to_string(++count);
      ++i;
    } else if (isWordChar(c)) {
      std::size_t end = i;
      while (end < sql.size() && isWordChar(sql[end])) ++end;
      const std::string_view word = sql.substr(i, end - i);
      // The comparison ignores case, so "returning id" written in lower case also stops the suffix
      // from being added.
      if (AsciiUpper(word) == "RETURNING") returning = true;
      out.append(word);
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  if (insert && !returning) {
    // Strips a trailing semicolon and white space so the suffix lands inside the statement:
    // "VALUES ($1);\n" then ends "VALUES ($1) RETURNING id".
    while (!out.empty() && (out.back() == ';' || out.back() == ' ' || out.back() == '\n' || out.back() == '\r' ||
                            out.back() == '\t'))
      out.pop_back();
    out += " RETURNING id";
  }
  return out;
}

// Makes a column's text match the other store's: a boolean becomes "1" for "t" and "0" for
// anything else. A numeric without a point or exponent, such as "12345678901234567890", is kept
// exactly rather than rounded through a double. Text of any other type is returned untouched.
std::string NormaliseNumber(std::string_view text, unsigned type) {
  if (type == kBoolOid) return text == "t" ? "1" : "0";
  if (type == kNumericOid && text.find_first_of(".eE") == std::string_view::npos) return std::string(text);
  if (type != kFloat4Oid && type != kFloat8Oid && type != kNumericOid) return std::string(text);
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Text strtod cannot read, or that reads as infinity or NaN, such as "NaN", is returned as it
  // came.
  if (end == copy.c_str() || !std::isfinite(value)) return copy;
  return lumora::store::FormatReal(value);
}

}  // namespace lumora::pg

namespace {

using lumora::store::OpenError;
using lumora::store::QueryError;

// libpq's messages end in a newline. A null message yields "".
std::string trimmedMessage(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A connection URL with any password taken out, for messages.
std::string displayUrl(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto at = url.find('@', scheme);
  const auto colon = url.find(':', scheme + 3);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + url.substr(at);
}

// Owns one PGresult and clears it when it goes out of scope. That is why every PQexec result here
// is wrapped at once, including on the early-return paths.
struct PgResult {
  PGresult* res = nullptr;
  explicit PgResult(PGresult* r) : res(r) {}
  ~PgResult() { PQclear(res); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ExecStatusType status() const { return PQresultStatus(res); }
  // A command's success and a query's rows both count as success. Every other status counts as
  // failure and is read through error().
  bool ok() const { return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK; }
  std::string error() const { return trimmedMessage(PQresultErrorMessage(res)); }
};

// One libpq connection with its own cache of prepared statements. The atomic closed_ flag lets
// Disconnect, on another thread, mark it dead. The owning thread checks that flag under mutex
// before each use.
class PgConnection {
 public:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  ~PgConnection() { close(); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  void close() {
    // exchange makes PQfinish run only once when both Disconnect and acquire close the same
    // connection.
    if (closed_.exchange(true)) return;
    PQfinish(conn_);
    conn_ = nullptr;
  }
  bool closed() const { return closed_.load(); }
  PGconn* handle() const { return conn_; }

  // Runs a statement without parameters (transaction control, schema).
  bool exec(const std::string& sql, std::string& errorMessage) {
    PgResult r(PQexec(conn_, sql.c_str()));
    if (r.ok()) return true;
    errorMessage = r.error();
    return false;
  }

  // Runs sql (with "?" marks) with params; null result with the message
  // when the statement does not compile or the server refuses it.
  std::unique_ptr<PgResult> run(const std::string& sql, const SqlParams& params, bool insert,
                                std::string& errorMessage) {
    // The cache is keyed by the caller's text before translation, so a statement is translated and
    // prepared only the first time this connection sees it.
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      int count = 0;
      const std::string text = lumora::pg::TranslateStatement(sql, insert, count);
      if (static_cast<std::size_t>(count) != params.size()) {
        errorMessage = "expected " + std::to_string(count) + " parameters, got " + std::to_string(params.size());
        return nullptr;
      }
      // Names run s1, s2, … in the order statements are first prepared on this connection. A
      // failed prepare is not stored, so its number is taken by the next one.
      const std::string name = "s" + std::to_string(prepared_.size() + 1);
      // Types left open: the server takes each value's type from where it
      // stands, as SQLite's loose typing did.
      PgResult prep(PQprepare(conn_, name.c_str(), text.c_str(), count, nullptr));
      if (!prep.ok()) {
        errorMessage = prep.error();
        return nullptr;
      }
      it = prepared_.emplace(sql, name).first;
    }
    // texts is sized once and never grows, so the c_str() pointers held in values stay valid until
    // PQexecPrepared has sent them.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              // A null pointer in values is how libpq sends SQL NULL.
              values[i] = nullptr;
            } else {
              if constexpr (std::is_same_v<T, std::int64_t>) texts[i] = std::to_string(v);
              else if constexpr (std::is_same_v<T, double>) texts[i] = lumora::store::FormatReal(v);
              else texts[i] = v;
              values[i] = texts[i].c_str();
            }
          },
          params[i]);
    }
    // The null length and format arrays send every parameter as text, and the final 0 asks for
    // text results, which readRows and NormaliseNumber expect.
    auto result = std::make_unique<PgResult>(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(params.size()),
                                                            values.data(), nullptr, nullptr, 0));
    if (!result->ok()) {
      errorMessage = result->error();
      return nullptr;
    }
    return result;
  }

  // True in an open block, in a failed block, and also while a command is active or the state is
  // unknown. Transaction picks BEGIN or a savepoint from this, and ReadOnlySelect refuses to run
  // when it is true.
  bool inTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

  // COMMIT of a transaction that a failed statement aborted answers
  // success but rolls back; only the command tag tells.
  bool commit(std::string& errorMessage) {
    PgResult r(PQexec(conn_, "COMMIT"));
    if (!r.ok()) {
      errorMessage = r.error();
      return false;
    }
    if (std::string_view(PQcmdStatus(r.res)) != "COMMIT") {
      errorMessage = "the transaction was rolled back after an error";
      return false;
    }
    return true;
  }

  // Recursive because work run by Transaction while holding it calls back into the store on the
  // same thread. That reaches this same connection and locks the mutex again.
  std::recursive_mutex mutex;

 private:
  PGconn* conn_;
  std::atomic<bool> closed_{false};
  // Maps the caller's SQL text to the name it was prepared under.
  std::unordered_map<std::string, std::string> prepared_;
};

// Appends the result's column names and then every row to rows. A NULL cell becomes a
// default-constructed value. Other cells are read with their exact length and passed through
// NormaliseNumber with their column's type.
void readRows(const PgResult& r, Rows& rows) {
  const int columns = PQnfields(r.res);
  const int count = PQntuples(r.res);
  std::vector<unsigned> types(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    rows.columns.emplace_back(PQfname(r.res, c));
    types[static_cast<std::size_t>(c)] = PQftype(r.res, c);
  }
  rows.values.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& row = rows.values.emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(r.res, i, c)) {
        row.emplace_back();
        continue;
      }
      const std::string_view text(PQgetvalue(r.res, i, c), static_cast<std::size_t>(PQgetlength(r.res, i, c)));
      row.push_back(lumora::pg::NormaliseNumber(text, types[static_cast<std::size_t>(c)]));
    }
  }
  rows.ok = true;
}

// Reads the whole result into rows first, then streams it to JSON. If the writer refuses a row for
// the size limit, the partial answer is replaced by an error.
bool writeRows(const PgResult& r, std::string& answer, std::size_t limit) {
  Rows rows;
  readRows(r, rows);
  lumora::store::RowsJsonWriter writer(limit);
  for (const auto& column : rows.columns) writer.column(column);
  for (const auto& row : rows.values) {
    writer.beginRow();
    for (const auto& value : row) writer.cell(value);
    if (!writer.endRow()) {
      answer = QueryError("answer too large");
      return false;
    }
  }
  answer = writer.finish();
  return true;
}

// Starts at 1 so that 0 can mean "not connected". Each successful Connect draws a new number, so a
// thread never finds a connection left from an earlier Connect, or from another PostgresDatabase,
// under the current number.
std::atomic<std::uint64_t> nextGeneration{1};
// One connection per thread and generation. The shared_ptr here keeps it open, and the weak_ptr in
// connections_ only lets Disconnect reach and close it.
thread_local std::unordered_map<std::uint64_t, std::shared_ptr<PgConnection>> threadConnections;

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(std::string passwordFile) : passwordFile_(std::move(passwordFile)) {}
  ~PostgresDatabase() override { Disconnect(); }

  bool Connect(const std::string& url, std::string& errorMessage) override;
  void Disconnect() override;
  bool SelectSQL(const std::string& sql, const SqlParams& params, std::string& answer) override;
  Rows SelectRows(const std::string& sql, const SqlParams& params) override;
  bool InsertSQL(const std::string& sql, const SqlParams& params, std::string& answer) override;
  bool ExecSQL(const std::string& sql, const SqlParams& params, std::string& answer) override;
  bool justExecSQL(const std::string& sql) override;
  bool ReadOnlySelect(const std::string& sql, std::string& answer) override;
  bool Transaction(const std::function<bool()>& work) override;
  // -1 when the query fails, throws, gives other than one row, or gives a value that is not an
  // integer.
  std::int64_t StoredBytes() override {
    std::int64_t n = -1;
    try {
      const Rows rows = SelectRows("SELECT pg_database_size(current_database()) AS n", {});
      if (rows.count() != 1 || !lumora::ParseInt64(rows.value(0, "n"), n)) n = -1;
    } catch (const std::exception&) {
      n = -1;
    }
    return n;
  }
  StoreKind kind() const override { return StoreKind::Postgres; }
  void LockShared(std::int32_t space, std::int32_t key) override;
  void UnlockShared(std::int32_t space, std::int32_t key) override;

 private:
  std::shared_ptr<PgConnection> open(std::string& errorMessage);
  std::shared_ptr<PgConnection> acquire();
  template <class Task>
  auto withConnection(Task&& task);
  bool createSchemaIfEmpty(PgConnection& conn, std::string& errorMessage);

  std::string passwordFile_;
  std::mutex mutex_;
  std::string url_;
  std::string password_;
  std::uint64_t generation_ = 0;
  std::vector<std::weak_ptr<PgConnection>> connections_;
};

// url_ and password_ are copied under the lock because Connect may replace them from another
// thread while this one opens.
std::shared_ptr<PgConnection> PostgresDatabase::open(std::string& errorMessage) {
  std::string url;
  std::string password;
  {
    std::lock_guard lock(mutex_);
    url = url_;
    password = password_;
  }
  std::vector<const char*> keys = {"dbname", "client_encoding", "application_name"};
  std::vector<const char*> values = {url.c_str(), "UTF8", "kvxServer"};
  if (!password.empty()) {
    keys.push_back("password");
    values.push_back(password.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 1 makes libpq read the URL given as dbname as a full connection string. Both key
  // arrays end in the nullptr pair libpq needs to find their end.
  PGconn* raw = PQconnectdbParams(keys.data(), values.data(), 1);
  if (raw == nullptr) {
    errorMessage = "out of memory";
    return nullptr;
  }
  // The wrapper is made before the status check, so an early return below still finishes the
  // failed PGconn through its destructor.
  auto conn = std::make_shared<PgConnection>(raw);
  // The server's notices (a warning, a notice of a created sequence) are
  // not the operator's concern and must not reach standard error.
  PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
  if (PQstatus(raw) != CONNECTION_OK) {
    errorMessage = trimmedMessage(PQerrorMessage(raw));
    return nullptr;
  }
  // Day numbers and scores travel as text: the shortest exact form.
  if (!conn->exec("SET extra_float_digits = 1", errorMessage)) return nullptr;
  return conn;
}

// Builds the schema only when the current schema has no ordinary table at all. The count and the
// build run in one transaction under an advisory lock that lasts until COMMIT or ROLLBACK.
bool PostgresDatabase::createSchemaIfEmpty(PgConnection& conn, std::string& errorMessage) {
  // Two servers started at once must not both build the tables: the
  // transaction-scoped lock lets the second find them made.
  if (!conn.exec("BEGIN", errorMessage)) return false;
  std::string ignored;
  bool ok = conn.exec("SELECT pg_advisory_xact_lock(-2, 0)", errorMessage);
  if (ok) {
    PgResult r(PQexec(conn.handle(),
                      "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                      "WHERE n.nspname = current_schema() AND c.relkind = 'r'"));
    if (!r.ok()) {
      errorMessage = r.error();
      ok = false;
    } else if (std::string(PQgetvalue(r.res, 0, 0)) == "0") {
      ok = conn.exec(lumora::pg::Schema(), errorMessage);
    }
  }
  // commit reads the command tag, so an aborted build is also reported as a failure.
  if (ok) return conn.commit(errorMessage);
  conn.exec("ROLLBACK", ignored);
  return false;
}

// Only the password file's first line is used, with a trailing CR from Windows line ends removed.
// The generation is set only after a probe connection has opened and found or built the schema.
// Until then, acquire refuses with "not connected". The probe is not kept and closes when it goes
// out of scope.
bool PostgresDatabase::Connect(const std::string& url, std::string& errorMessage) {
  Disconnect();
  std::string password;
  if (!passwordFile_.empty()) {
    std::ifstream in(passwordFile_, std::ios::binary);
    if (!in || !std::getline(in, password)) {
      errorMessage = OpenError(displayUrl(url), "cannot read the password file \"" + passwordFile_ + "\"");
      return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }
  {
    std::lock_guard lock(mutex_);
    url_ = url;
    password_ = password;
  }
  std::string message;
  auto probe = open(message);
  if (!probe || !createSchemaIfEmpty(*probe, message)) {
    errorMessage = OpenError(displayUrl(url), message);
    return false;
  }
  std::lock_guard lock(mutex_);
  generation_ = nextGeneration.fetch_add(1);
  return true;
}

// Clearing the generation first stops acquire from handing out or registering any new connection.
// Each live one is then closed under its own mutex, which waits for a statement running on it to
// end.
void PostgresDatabase::Disconnect() {
  std::vector<std::weak_ptr<PgConnection>> open;
  {
    std::lock_guard lock(mutex_);
    generation_ = 0;
    open.swap(connections_);
  }
  for (auto& weak : open) {
    if (auto conn = weak.lock()) {
      std::lock_guard lock(conn->mutex);
      conn->close();
    }
  }
}

// Returns this thread's connection for the current generation and reopens it if the server dropped
// it. Closed entries, including those closed by Disconnect, are swept from the thread's map on the
// way.
std::shared_ptr<PgConnection> PostgresDatabase::acquire() {
  std::uint64_t generation;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    url = url_;
  }
  if (generation == 0) throw std::runtime_error(OpenError(displayUrl(url), "the database is not connected"));
  if (auto it = threadConnections.find(generation); it != threadConnections.end() && !it->second->closed()) {
    // A connection the server dropped (restart, network) is opened again,
    // unless a transaction was under way: that one's work is lost and its
    // caller must see the failure.
    if (PQstatus(it->second->handle()) == CONNECTION_OK) return it->second;
    std::lock_guard lock(it->second->mutex);
    it->second->close();
  }
  std::erase_if(threadConnections, [](const auto& entry) { return entry.second->closed(); });
  std::string message;
  auto conn = open(message);
  if (!conn) throw std::runtime_error(OpenError(displayUrl(url), message));
  {
    std::lock_guard lock(mutex_);
    // Disconnect or Connect ran while this connection was opening. It is not registered, and it
    // closes when the throw drops the last shared_ptr.
    if (generation_ != generation)
      throw std::runtime_error(OpenError(displayUrl(url), "the database was disconnected"));
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(conn);
  }
  threadConnections[generation] = conn;
  return conn;
}

template <class Task>
auto PostgresDatabase::withConnection(Task&& task) {
  for (int attempt = 0;; ++attempt) {
    auto conn = acquire();
    std::lock_guard lock(conn->mutex);
    if (!conn->closed()) return task(*conn);
    if (attempt > 0) throw std::runtime_error("the database was disconnected");
  }
}

// Limit 0 is passed for the store's own queries.
bool PostgresDatabase::SelectSQL(const std::string& sql, const SqlParams& params, std::string& answer) {
  return withConnection([&](PgConnection& conn) {
    std::string message;
    auto r = conn.run(sql, params, false, message);
    if (!r) {
      answer = QueryError(message);
      return false;
    }
    return writeRows(*r, answer, 0);
  });
}

// A statement error goes into rows.error. An exception from acquire is not caught here and reaches
// the caller.
Rows PostgresDatabase::SelectRows(const std::string& sql, const SqlParams& params) {
  Rows rows;
  withConnection([&](PgConnection& conn) {
    std::string message;
    auto r = conn.run(sql, params, false, message);
    if (!r) {
      rows.error = QueryError(message);
      return false;
    }
    readRows(*r, rows);
    return true;
  });
  return rows;
}

// Answers with the first column of the last returned row, usually the appended RETURNING id, so a
// multi-row insert gives the last id. An insert that returns no row answers "0" and false.
bool PostgresDatabase::InsertSQL(const std::string& sql, const SqlParams& params, std::string& answer) {
  return withConnection([&](PgConnection& conn) {
    std::string message;
    auto r = conn.run(sql, params, true, message);
    if (!r) {
      answer = QueryError(message);
      return false;
    }
    const int inserted = PQntuples(r->res);
    if (inserted > 0 && PQnfields(r->res) > 0) {
      answer = PQgetvalue(r->res, inserted - 1, 0);
      return true;
    }
    answer = "0";
    return false;
  });
}

bool PostgresDatabase::ExecSQL(const std::string& sql, const SqlParams& params, std::string& answer) {
  return withConnection([&](PgConnection& conn) {
    std::string message;
    auto r = conn.run(sql, params, false, message);
    if (!r) {
      answer = QueryError(message);
      return false;
    }
    const char* tuples = PQcmdTuples(r->res);
    // PQcmdTuples is empty for commands that count no rows, and those answer "0".
    answer = (tuples != nullptr && *tuples != '\0') ? tuples : "0";
    return true;
  });
}

bool PostgresDatabase::justExecSQL(const std::string& sql) {
  try {
    return withConnection([&](PgConnection& conn) {
      std::string message;
      // Not prepared: schema statements run once.
      PgResult r(PQexec(conn.handle(), sql.c_str()));
      return r.ok();
    });
  } catch (const std::exception&) {
    return false;
  }
}

// Accepts only text starting with "SELECT " in any case. "select\n1" and a WITH query are refused
// by the space check. The query runs in a read-only transaction with a time limit and is always
// rolled back.
bool PostgresDatabase::ReadOnlySelect(const std::string& sql, std::string& answer) {
  if (lumora::AsciiUpper(sql.substr(0, 7)) != "SELECT ") {
    answer = QueryError("only a single SELECT statement is allowed");
    return false;
  }
  return withConnection([&](PgConnection& conn) {
    std::string message;
    // BEGIN inside a caller's transaction would only warn, and the closing ROLLBACK would then
    // discard that caller's work.
    if (conn.inTransaction()) {
      answer = QueryError("a transaction is under way");
      return false;
    }
    // A read-only transaction refuses every write, whatever the text hides;
    // the extended protocol runs exactly one statement.
    if (!conn.exec("BEGIN READ ONLY; SET LOCAL statement_timeout = " + std::to_string(lumora::pg::kReadOnlyQueryMs), message)) {
      std::string ignored;
      conn.exec("ROLLBACK", ignored);
      answer = QueryError(message);
      return false;
    }
    PgResult r(PQexecParams(conn.handle(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    bool ok = r.ok() && PQresultStatus(r.res) == PGRES_TUPLES_OK;
    if (ok) ok = writeRows(r, answer, lumora::pg::kReadOnlyAnswerLength);
    else answer = QueryError(r.ok() ? "only a single SELECT statement is allowed" : r.error());
    std::string ignored;
    conn.exec("ROLLBACK", ignored);
    return ok;
  });
}

// The outermost call opens a transaction. A call from inside another one's work opens a savepoint
// instead, so a nested failure undoes only its own writes. Example: GroupCommit's group BEGIN,
// then a work's own Transaction becomes SAVEPOINT nested_work. A throw from work, and any failure
// to reach the database, both become false.
bool PostgresDatabase::Transaction(const std::function<bool()>& work) {
  try {
    return withConnection([&](PgConnection& conn) {
      const bool outer = !conn.inTransaction();
      std::string message;
      if (!conn.exec(outer ? "BEGIN" : "SAVEPOINT nested_work", message)) return false;
      bool ok = false;
      try {
        ok = work();
      } catch (...) {
        ok = false;
      }
      if (ok && (outer ? conn.commit(message) : conn.exec("RELEASE nested_work", message))) return true;
      std::string ignored;
      if (outer) {
        // A refused COMMIT may already have ended the transaction, so ROLLBACK is sent only while
        // one is still open.
        if (conn.inTransaction()) conn.exec("ROLLBACK", ignored);
      } else {
        conn.exec("ROLLBACK TO nested_work; RELEASE nested_work", ignored);
      }
      return false;
    });
  } catch (const std::exception&) {
    return false;
  }
}

// A session-level advisory lock on this thread's connection: the call blocks until it is granted.
// Only UnlockShared from the same thread can release it, because that reaches the same connection.
// Both keys are integers, so the statement text needs no quoting.
void PostgresDatabase::LockShared(std::int32_t space, std::int32_t key) {
  withConnection([&](PgConnection& conn) {
    std::string message;
    if (!conn.exec("SELECT pg_advisory_lock(" + std::to_string(space) + ", " + std::to_string(key) + ")", message))
      throw std::runtime_error(QueryError(message));
    return true;
  });
}

void PostgresDatabase::UnlockShared(std::int32_t space, std::int32_t key) {
  try {
    withConnection([&](PgConnection& conn) {
      std::string message;
      // The statement succeeds whether or not the lock was held; pg_advisory_unlock's boolean is
      // not read.
      return conn.exec("SELECT pg_advisory_unlock(" + std::to_string(space) + ", " + std::to_string(key) + ")",
                       message);
    });
  } catch (const std::exception&) {
    // A lost connection has dropped its locks with it.
  }
}

}  // namespace

// Nothing is opened here; the store stays unconnected until Connect succeeds.
std::unique_ptr<Database> CreatePostgresDatabase(std::string passwordFile) {
  return std::make_unique<PostgresDatabase>(std::move(passwordFile));
}

bool IsPostgresUrl(std::string_view url) {
  const std::string lower = lumora::AsciiLower(url.substr(0, 13));
  return lower.starts_with("postgresql://") || lower.starts_with("postgres://");
}
