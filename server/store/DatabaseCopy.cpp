#include "server/store/DatabaseCopy.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

namespace {

// Writers hold their lock for one save; a few seconds covers any wave.
constexpr int kBusyTimeoutMs = 10000;

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

}  // namespace

bool CopySqliteDatabase(const std::string& source, const std::string& target, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) {
    error = "Файл базы данных не найден: " + source;
    return false;
  }
  Connection from;
  Connection to;
  // Read-write without create: a WAL database is read through its shared
  // memory file, which a read-only connection may not be able to set up.
  if (sqlite3_open_v2(source.c_str(), &from.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = "Не удалось открыть базу данных " + source + ": " + sqlite3_errmsg(from.db);
    return false;
  }
  sqlite3_busy_timeout(from.db, kBusyTimeoutMs);
  std::filesystem::remove(target, ec);
  // Made empty and private before SQLite fills it: it holds pupils' data.
  std::ofstream(target, std::ios::binary).close();
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  if (sqlite3_open_v2(target.c_str(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = "Не удалось создать копию базы данных " + target + ": " + sqlite3_errmsg(to.db);
    return false;
  }
  sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
  if (!backup) {
    error = "Не удалось начать копирование базы данных: " + std::string(sqlite3_errmsg(to.db));
    return false;
  }
  // All pages in one step: the copy is one read transaction of the source,
  // which in WAL mode never stops the server's writers.
  int rc = SQLITE_OK;
  for (int tries = 0; tries < 100; ++tries) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    sqlite3_sleep(100);
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    error = "Ошибка копирования базы данных: " + std::string(sqlite3_errstr(rc));
    return false;
  }
  // The copy stands alone: no WAL file beside it to be lost in the archive.
  sqlite3_exec(to.db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
  sqlite3_stmt* check = nullptr;
  bool ok = sqlite3_prepare_v2(to.db, "PRAGMA quick_check;", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW &&
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
  sqlite3_finalize(check);
  if (!ok) error = "Копия базы данных не прошла проверку целостности";
  return ok;
}

bool HoldsNoRecords(const std::string& path) {
  Connection c;
  const std::string uri = "file:" + path + "?mode=ro";
  if (sqlite3_open_v2(uri.c_str(), &c.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) return false;
  for (const char* table : {"groups", "users", "bases", "tests", "sessions", "results"}) {
    const std::string sql = std::string("SELECT EXISTS (SELECT 1 FROM ") + table + ")";
    sqlite3_stmt* st = nullptr;
    const bool empty = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
                       sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 0;
    sqlite3_finalize(st);
    if (!empty) return false;
  }
  return true;
}
