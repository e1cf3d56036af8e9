#pragma once
// The catalogue store on SQLite: one connection per worker thread (the
// pool), WAL journal, synchronous=FULL, BEGIN IMMEDIATE around every write.
// Private to store/: the rest of the server asks CreateSqliteDatabase().
#include <functional>
#include <string>

#include "server/store/Database.h"
#include "server/store/SqliteConnectionPool.h"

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
  bool write(const std::string& sql, const SqlParams& params, bool insert, std::string& answer);

  lumora::sqlite::ConnectionPool pool_;
};
