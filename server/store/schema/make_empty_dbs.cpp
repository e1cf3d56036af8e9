// Builds empty.dbs from schema.sql: make_empty_dbs <schema.sql> <empty.dbs>.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// Exits with 2 for wrong arguments, 1 for any read, build or rename failure, and 0 once the file
// is in place.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_empty_dbs <schema.sql> <empty.dbs>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream schema;
  schema << in.rdbuf();

  // Built beside the target and renamed, so a failed build leaves no half file.
  const std::filesystem::path target = argv[2];
  const std::filesystem::path temporary = target.string() + ".tmp";
  std::error_code ec;
  // A leftover .tmp from an earlier run is removed first, so the schema runs on a new empty file;
  // a missing file only sets ec.
  std::filesystem::remove(temporary, ec);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temporary.string().c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char* message = nullptr;
  // sqlite3_exec runs the schema's statements in order and stops at the first error, whose text
  // lands in message.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // When opening failed, message is still null, so the connection's own error is shown instead.
    std::cerr << "make_empty_dbs: " << (message != nullptr ? message : sqlite3_errmsg(db)) << "\n";
    sqlite3_free(message);
    sqlite3_close(db);
    std::filesystem::remove(temporary, ec);
    return 1;
  }
  // The connection is closed before the rename so that the finished file is renamed as a whole.
  sqlite3_close(db);
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::cerr << "make_empty_dbs: " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
