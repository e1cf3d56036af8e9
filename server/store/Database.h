#pragma once
// server/store: the catalogue database. Database is the interface every
// other part uses; SqliteDatabase implements it (one connection per worker
// thread, WAL, full sync); SchemaUpgrade brings an older database up to date;
// RowUtils reads rows out of a statement's answer; schema/ builds empty.dbs.
//
// The catalogue store behind one interface, so that a server database can
// take SQLite's place. Statements are complete texts whose request values
// are bound as parameters ("?"), never pasted in.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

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
  virtual bool Transaction(const std::function<bool()>& work) = 0;

  // Dispatches on the first seven characters, upper-cased.
  std::string ParseSQL(const std::string& sql, const SqlParams& params = {});
};

std::unique_ptr<Database> CreateSqliteDatabase();
