#include "server/store/SchemaUpgrade.h"

#include <filesystem>


bool UpgradeSchema(Database& db) {
  // Each runs through ParseSQL's answerless path, so an existing column is
  // no error. The old widening of results.test_name to 255 characters has
  // no counterpart here: a TEXT column has no length limit in SQLite.
  static const char* const kStatements[] = {
      "ALTER TABLE results ADD COLUMN info TEXT",
      "ALTER TABLE sessions ADD COLUMN info TEXT",
      "ALTER TABLE sessions ADD COLUMN created REAL",
      // 0 keeps every existing test unlimited, as it was.
      "ALTER TABLE tests ADD COLUMN attempt_limit INTEGER DEFAULT 0",
      // Every start counts the pupil's earlier results of the test.
      "CREATE INDEX IF NOT EXISTS results_user_test ON results(id_user, id_test)",
      "CREATE TABLE IF NOT EXISTS session_work (id_session INTEGER PRIMARY KEY, test TEXT, sheet TEXT, page TEXT)",
  };
  for (const char* sql : kStatements) db.ParseSQL(sql);

  // A query naming the columns fails unless all of them exist.
  for (const char* check : {"SELECT info FROM results LIMIT 0", "SELECT info, created FROM sessions LIMIT 0",
                            "SELECT attempt_limit FROM tests LIMIT 0",
                            "SELECT id_session, test, sheet, page FROM session_work LIMIT 0"}) {
    if (db.ParseSQL(check) != "[]") return false;
  }
  return true;
}

bool CreateDatabaseFromEmpty(const std::string& programDir) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(programDir);
  const fs::path database = dir / "database.dbs";
  std::error_code ec;
  if (fs::exists(database, ec)) return true;
  // Copied under a temporary name and renamed, so that an interrupted copy is
  // never taken for the database.
  const fs::path temporary = dir / "database.dbs.tmp";
  fs::remove(temporary, ec);
  if (!fs::copy_file(dir / "empty.dbs", temporary, ec) || ec) {
    fs::remove(temporary, ec);
    return false;
  }
  fs::rename(temporary, database, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return fs::exists(database, ec);
  }
  return true;
}
