/*
 * Copies every user table of a SQLite file into an empty target Database, row by row, keeping each
 * value and key. CopyStore first reads the file's table list inside one read transaction and
 * checks that every name is a plain word and that each table exists and is empty on the target.
 * Only after that does it copy all tables inside a single target Transaction. For tables with an
 * id column it moves the target's key sequence past both the source's AUTOINCREMENT counter and
 * the highest copied id, and before the transaction returns it recounts every table, so any
 * mismatch rolls everything back.
 */
#include "server/store/StoreCopy.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "core/Text.h"

namespace {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Returns a null handle when the text does not compile; otherwise the handle finalizes the
// statement when it leaves scope.
Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  return Statement(stmt);
}

// Table names come from the file's own catalogue; they go into statements
// only when they are plain words.
bool plainName(const std::string& name) {
  // Example: "group_2" passes; "my table", "a;b" and the empty string fail.
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Maps each storage class to a SqlValue; BLOB falls into the default branch and is read as text of
// its full byte length, so embedded NUL bytes are kept.
SqlValue columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, i);
    default: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
}

// Gives -1 for a missing table or an answer that is not one parsable number; the same test checks
// emptiness first and the copied counts at the end.
std::int64_t targetCount(Database& target, const std::string& table) {
  std::int64_t n = -1;
  const Rows rows = target.SelectRows("SELECT count(*) AS n FROM " + table, {});
  if (rows.count() != 1 || !lumora::ParseInt64(rows.value(0, "n"), n)) return -1;
  return n;
}

}  // namespace

bool CopyStore(const std::string& sqlitePath, Database& target, std::string& report, std::string& error) {
  report.clear();
  sqlite3* raw = nullptr;
  // Even on failure raw may hold a connection that carries the error message, so it is read and
  // then closed.
  if (sqlite3_open_v2(sqlitePath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "Не удалось открыть \"" + sqlitePath + "\": " + (raw ? sqlite3_errmsg(raw) : "нет памяти");
    sqlite3_close(raw);
    return false;
  }
  SqliteHandle source(raw);
  // One read transaction: the counts compared at the end are those copied.
  sqlite3_exec(source.get(), "BEGIN", nullptr, nullptr, nullptr);

  std::vector<std::string> tables;
  {
    auto list = prepare(source.get(),
                        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    if (!list) {
      error = "\"" + sqlitePath + "\" не является базой данных тестирования: " + sqlite3_errmsg(source.get());
      return false;
    }
    while (sqlite3_step(list.get()) == SQLITE_ROW)
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
  }
  // A file with no user tables is refused rather than reported as an empty copy.
  if (tables.empty()) {
    error = "\"" + sqlitePath + "\" не содержит таблиц базы данных тестирования";
    return false;
  }
  // All tables are checked before any row is written, so a refusal leaves the target untouched.
  for (const auto& table : tables) {
    if (!plainName(table)) {
      error = "Таблица с недопустимым именем \"" + table + "\"";
      return false;
    }
    const std::int64_t n = targetCount(target, table);
    if (n < 0) {
      error = "В базе PostgreSQL нет таблицы " + table + ": копирование потеряло бы её строки";
      return false;
    }
    if (n > 0) {
      error = "База PostgreSQL не пуста (в таблице " + table + " " + std::to_string(n) +
              " строк): копирование выполняется только в пустую базу";
      return false;
    }
  }

  // The highest number AUTOINCREMENT ever gave, deleted rows included.
  auto sequenceOf = [&](const std::string& table) -> std::int64_t {
    auto q = prepare(source.get(), "SELECT seq FROM sqlite_sequence WHERE name=?");
    if (!q) return 0;
    sqlite3_bind_text(q.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(q.get()) == SQLITE_ROW ? sqlite3_column_int64(q.get(), 0) : 0;
  };

  std::vector<std::pair<std::string, std::int64_t>> copied;
  std::string failure;
  const bool ok = target.Transaction([&] {
    for (const auto& table : tables) {
      // Only the columns both sides have; a source column the target lacks
      // is an error, as its values would be lost.
      const Rows targetColumns = target.SelectRows("SELECT * FROM " + table + " LIMIT 0", {});
      auto read = prepare(source.get(), "SELECT * FROM " + table);
      if (!read || targetColumns.count() < 0) {
        failure = "Не удалось прочитать таблицу " + table;
        return false;
      }
      const int columns = sqlite3_column_count(read.get());
      std::string names;
      std::string marks;
      for (int i = 0; i < columns; ++i) {
        const std::string name = sqlite3_column_name(read.get(), i);
        bool known = false;
        for (const auto& c : targetColumns.columns) known = known || c == name;
        if (!known || !plainName(name)) {
          failure = "В таблице " + table + " базы PostgreSQL нет столбца " + name;
          return false;
        }
        // Names follow source order; example: columns id and name give "INSERT INTO t(id, name)
        // VALUES(?, ?)".
        names += (i > 0 ? ", " : "") + name;
        marks += i > 0 ? ", ?" : "?";
      }
      const std::string insert = "INSERT INTO " + table + "(" + names + ") VALUES(" + marks + ")";
      std::int64_t rows = 0;
      bool hasId = false;
      // Whether the target table has an id column decides both how each row is inserted and
      // whether its sequence is moved afterwards.
      for (const auto& c : targetColumns.columns) hasId = hasId || c == "id";
      int rc;
      while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        SqlParams params;
        params.reserve(static_cast<std::size_t>(columns));
        // Each row is a separate call, with its values bound as parameters and not spliced into
        // the text.
        for (int i = 0; i < columns; ++i) params.push_back(columnValue(read.get(), i));
        std::string answer;
        // An insert answers its key; a table without one answers a count.
        if (!(hasId ? target.InsertSQL(insert, params, answer) : target.ExecSQL(insert, params, answer))) {
          failure = "Строка таблицы " + table + " не скопирована: " + answer;
          return false;
        }
        ++rows;
      }
      if (rc != SQLITE_DONE) {
        failure = "Ошибка чтения таблицы " + table + ": " + sqlite3_errmsg(source.get());
        return false;
      }
      if (hasId) {
        // Example: seq 40 with the highest surviving id 35 gives GREATEST(41, 36) = 41, and setval
        // with false makes the next generated id exactly 41.
        const std::int64_t next = sequenceOf(table) + 1;
        const Rows set = target.SelectRows(
            "SELECT setval(pg_get_serial_sequence('" + table + "', 'id'), "
            "GREATEST(?, COALESCE((SELECT max(id) FROM " + table + "), 0) + 1), false) AS v",
            {next});
        if (set.count() != 1) {
          failure = "Не удалось продолжить нумерацию таблицы " + table + ": " + set.error;
          return false;
        }
      }
      copied.emplace_back(table, rows);
    }
    // Every count checked before the commit: a difference undoes the copy.
    for (const auto& [table, rows] : copied) {
      // Recounting inside the transaction means a false here still undoes every table already
      // copied.
      if (targetCount(target, table) != rows) {
        failure = "Число строк таблицы " + table + " после копирования не совпадает";
        return false;
      }
    }
    return true;
  });
  // failure is empty when the transaction itself could not begin or commit, or when the work
  // threw.
  if (!ok) {
    error = failure.empty() ? "Копирование не завершено: транзакция отменена" : failure;
    return false;
  }
  for (const auto& [table, rows] : copied) report += table + ": " + std::to_string(rows) + "\n";
  return true;
}
