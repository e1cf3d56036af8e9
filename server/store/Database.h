#pragma once
// server/store: the catalogue database. Database is the interface every
// other part uses; SqliteDatabase implements it (one connection per worker
// thread, WAL, full sync) for one server on one machine, PostgresDatabase
// (libpq, one connection per worker thread) for several servers sharing one
// database server; behind SqliteDatabase, SqliteConnection (one handle),
// SqliteStatementCache and SqliteConnectionPool (a connection per thread);
// RowsJson writes the row list both engines answer with, StoreErrors
// their error texts; GroupCommit is the one writer of pupils' work,
// committing the changes of many requests in one transaction; SchemaUpgrade
// brings an older database up to date; RowUtils reads rows out of a
// statement's answer; schema/ builds empty.dbs.
//
// Besides the catalogue and the results, the store holds every pupil's
// live work: the session rows and, in session_work, each session's
// personal test, latest saved answer sheet and result page name
// (server/sessions/SessionStore.h). Those change only through GroupCommit,
// which needs of a store one thing beyond the statements: Transaction
// nests (a transaction inside one on the same thread is a savepoint).
//
// The catalogue store behind one interface, so that a server database can
// take SQLite's place. Statements are complete texts whose request values
// are bound as parameters ("?"), never pasted in.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

// A query's rows as the store gives them: the column names and, per row, one
// text per column (NULL as empty, numbers as the replies write them).
struct Rows {
  bool ok = false;    // false: the statement failed, error says why
  std::string error;  // "Ошибка выполнения запроса!" CR LF message
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> values;

  // Rows read, -1 when the statement failed.
  int count() const { return ok ? static_cast<int>(values.size()) : -1; }
  // The row's value of the column; empty when either is absent.
  std::string value(std::size_t row, std::string_view column) const;
};

enum class StoreKind { Sqlite, Postgres };

class Database {
 public:
  virtual ~Database() = default;

  // Opens the database file. On failure: "Ошибка открытия базы данных "
  // + "\"path\"!" + CR LF + the engine's message.
  virtual bool Connect(const std::string& path, std::string& errorMessage) = 0;
  virtual void Disconnect() = 0;

  // Row list JSON (every value a string, NULL as empty) or the error text
  // "Ошибка выполнения запроса!" CR LF message.
  virtual bool SelectSQL(const std::string& sql, const SqlParams& params, std::string& answer) = 0;
  // The same query's rows, for the server's own use.
  virtual Rows SelectRows(const std::string& sql, const SqlParams& params) = 0;
  // New row's key, or the affected count when 0, or the error text.
  virtual bool InsertSQL(const std::string& sql, const SqlParams& params, std::string& answer) = 0;
  // Affected rows as decimal text, or the error text.
  virtual bool ExecSQL(const std::string& sql, const SqlParams& params, std::string& answer) = 0;
  // Any other statement; errors are swallowed.
  virtual bool justExecSQL(const std::string& sql) = 0;
  // A single SELECT on a read-only connection (for the SQL endpoint).
  virtual bool ReadOnlySelect(const std::string& sql, std::string& answer) = 0;

  // Runs work in one writing transaction on the calling thread's connection;
  // commits when work returns true, rolls back when it returns false or throws.
  // Called inside work on the same thread, it is a savepoint of the outer
  // transaction. A commit returns once the change is durable (synced).
  virtual bool Transaction(const std::function<bool()>& work) = 0;

  // SQLite: this process alone serves the installation. PostgreSQL: other
  // servers may share the database and the installation folder.
  virtual StoreKind kind() const { return StoreKind::Sqlite; }
  bool shared() const { return kind() != StoreKind::Sqlite; }

  // A lock every server sharing the store respects, held by the calling
  // thread until it unlocks it; nothing where one process is the only one.
  // space tells kinds of keys apart.
  virtual void LockShared(std::int32_t space, std::int32_t key) { (void)space, (void)key; }
  virtual void UnlockShared(std::int32_t space, std::int32_t key) { (void)space, (void)key; }

  // What a store without a file of its own takes on its server; -1 where the
  // size is that of the file, or unknown.
  virtual std::int64_t StoredBytes() { return -1; }

  // Dispatches on the first seven characters, upper-cased.
  std::string ParseSQL(const std::string& sql, const SqlParams& params = {});
};

std::unique_ptr<Database> CreateSqliteDatabase();
// Connect takes a libpq connection URL ("postgresql://user@host:port/db");
// the password, when the server needs one, comes from passwordFile (its
// first line) or from libpq's own ~/.pgpass, never from the URL in a log.
// An empty database gets the tables at the first Connect.
std::unique_ptr<Database> CreatePostgresDatabase(std::string passwordFile = {});
bool IsPostgresUrl(std::string_view url);
