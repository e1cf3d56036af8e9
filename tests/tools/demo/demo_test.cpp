// Runs the built kvxdemo on an installation laid out by hand and reads back
// what the server it started stored: the catalogue rows in the database, the
// installed base and the converted picture.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/QuestionBase.h"

namespace fs = std::filesystem;

namespace {

using Row = std::map<std::string, std::string>;  // NULL reads as "<null>"

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, so a process
// that exits during a /proc scan simply does not match.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs one statement and returns every row as a map from column name to text. The database is
// opened read-only through a URI with mode=ro, so a missing file fails to open and is reported
// rather than being created. Each value is read as text, so integers compare as decimal strings
// such as "0" or "20". NULL becomes "<null>" to stay distinct from an empty string.
std::vector<Row> query(const fs::path& db, const std::string& sql) {
  std::vector<Row> rows;
  sqlite3* handle = nullptr;
  const std::string uri = "file:" + db.string() + "?mode=ro";
  if (sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    // sqlite may allocate the handle even when opening fails, so it is closed before returning no
    // rows.
    sqlite3_close(handle);
    ADD_FAILURE() << "cannot open " << db;
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(handle) << " in " << sql;
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* text = sqlite3_column_text(st, c);
        row[sqlite3_column_name(st, c)] = text ? reinterpret_cast<const char*>(text) : "<null>";
      }
      rows.push_back(std::move(row));
    }
  }
  // Reached after both a failed and a successful prepare; finalizing a null statement does
  // nothing, so one cleanup covers both paths.
  sqlite3_finalize(st);
  sqlite3_close(handle);
  return rows;
}

// code stays -1 when the shell cannot be started or the tool ends by a signal.
struct ToolRun {
  int code = -1;
  std::string out, err;
};

// Processes whose command line carries "--root" followed by root.
int serversOn(const fs::path& root) {
  int count = 0;
  // /proc/<pid>/cmdline separates arguments with NUL bytes. The NUL after root stops a longer path
  // that merely begins with root from matching.
  const std::string needle = std::string("--root") + '\0' + root.string() + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries in /proc are processes; every other entry is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readFile(entry.path() / "cmdline").find(needle) != std::string::npos) ++count;
  }
  return count;
}

class DemoTool : public ::testing::Test {
 protected:
  // The process id plus a per-process counter gives each test its own folder. A leftover folder
  // with the same name from an earlier run is removed before bin is made.
  void SetUp() override {
    static std::atomic<int> counter{0};
    root = fs::temp_directory_path() /
           ("lumora_demo_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
  }
  // The error_code overloads keep cleanup from throwing out of TearDown when a folder is already
  // gone or cannot be removed.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(work(), ec);
  }

  // The tool's temporary folder, kept after a failure: here it goes with
  // the test.
  fs::path work() const { return root.string() + ".tmp"; }

  // What the installation step lays out, without the install step itself.
  void layOut() {
    // kvxServer is a symbolic link to the built server, not a copy. empty.dbs and database.dbs
    // both start as copies of the same empty database.
    fs::create_symlink(KVXDEMO_SERVER, root / "bin" / "kvxServer");
    fs::copy_file(KVXDEMO_EMPTY_DBS, root / "bin" / "empty.dbs");
    fs::copy_file(KVXDEMO_EMPTY_DBS, root / "bin" / "database.dbs");
    fs::copy(fs::path(LUMORA_SOURCE_DIR) / "html", root / "html", fs::copy_options::recursive);
    fs::copy(fs::path(LUMORA_SOURCE_DIR) / "templates", root / "templates", fs::copy_options::recursive);
    // The remaining folders of the layout, created empty; html/images is where the first test
    // looks for the converted picture.
    for (const char* dir : {"bases", "clients", "resdata", "temporary", "html/results", "html/reports", "html/images"})
      fs::create_directories(root / dir);
  }

  ToolRun runTool() {
    ToolRun run;
    const fs::path err = root.string() + ".stderr";
    fs::create_directories(work());
    // TMPDIR points the tool's temporary files into work(), which TearDown removes. Standard error
    // goes to a sibling file, so only standard output flows through the pipe. Every path is
    // wrapped in single quotes for the shell.
    const std::string cmd = "TMPDIR='" + work().string() + "' '" + std::string(KVXDEMO_TOOL) + "' '" + root.string() + "' 2>'" + err.string() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
    const int status = pclose(pipe);
    // The exit status is decoded only for a normal exit; a signal gives -1, which fails the code
    // checks of every test.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFile(err);
    // The stderr file sits beside root, not inside it, so it is removed here rather than in
    // TearDown.
    fs::remove(err);
    return run;
  }

  fs::path root;
};

// Checks, in order: the tool's own output, that no server on root remains, the catalogue rows and
// how they refer to each other by id, and finally the files that were installed.
TEST_F(DemoTool, InstallsTheDemoThroughTheServer) {
  layOut();
  const ToolRun run = runTool();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The tool's output must name the group in double quotes and give the first user's password.
  EXPECT_NE(run.out.find("\"7А\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("password 12345"), std::string::npos) << run.out;
  // The tool has already exited here, so any match is a server still running with this root.
  EXPECT_EQ(serversOn(root), 0) << "the server it started is still running";

  const fs::path db = root / "bin" / "database.dbs";
  const auto groups = query(db, "SELECT id, name, deleted FROM groups");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].at("name"), "7А");
  EXPECT_EQ(groups[0].at("deleted"), "0");

  // Ordering by name gives the two users fixed positions; in UTF-8 bytes "Иванов" sorts before
  // "Петрова".
  const auto users = query(db, "SELECT fio, pass, id_group, deleted FROM users ORDER BY fio");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].at("fio"), "Иванов Иван");
  EXPECT_EQ(users[0].at("pass"), PasswordHash("12345"));
  EXPECT_EQ(users[1].at("fio"), "Петрова Мария");
  // The second user has no password, which may be stored either as NULL or as empty text; both are
  // accepted.
  EXPECT_TRUE(users[1].at("pass") == "<null>" || users[1].at("pass").empty()) << users[1].at("pass");
  for (const Row& u : users) {
    EXPECT_EQ(u.at("id_group"), groups[0].at("id"));
    EXPECT_EQ(u.at("deleted"), "0");
  }

  const auto bases = query(db, "SELECT id, id_file, subject, quest_count, status FROM bases");
  ASSERT_EQ(bases.size(), 1u);
  EXPECT_EQ(bases[0].at("subject"), "Математика");
  EXPECT_EQ(bases[0].at("quest_count"), "5");
  // id_file names the installed base's files under bases, which are checked after the rows.
  const std::string idFile = bases[0].at("id_file");

  const auto tests = query(db, "SELECT * FROM tests");
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0].at("subject"), "Демонстрационный тест");
  EXPECT_EQ(tests[0].at("time_limit"), "20");
  EXPECT_EQ(tests[0].at("shuffle"), "1");
  EXPECT_EQ(tests[0].at("show_questions"), "1");
  EXPECT_EQ(tests[0].at("show_answers"), "1");
  EXPECT_EQ(tests[0].at("enable"), "1");
  const std::string testId = tests[0].at("id");

  // The single rule links the test to the base by their ids and draws 5 questions worth 1 point
  // each.
  const auto rules = query(db, "SELECT id_test, id_base, quest_count, ball FROM test_rules");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].at("id_test"), testId);
  EXPECT_EQ(rules[0].at("id_base"), bases[0].at("id"));
  EXPECT_EQ(rules[0].at("quest_count"), "5");
  EXPECT_EQ(rules[0].at("ball"), "1");

  const auto marks = query(db, "SELECT id_test, ball_from, ball_to, result, info FROM mark_rules ORDER BY ball_from");
  ASSERT_EQ(marks.size(), 4u);
  // Each row holds ball_from, ball_to and result, in ball_from order. For example, a score of 3 or
  // 4 falls in the third row and gives 4.
  const char* expected[][3] = {{"0", "1", "2"}, {"2", "2", "3"}, {"3", "4", "4"}, {"5", "5", "5"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(marks[i].at("id_test"), testId);
    EXPECT_EQ(marks[i].at("ball_from"), expected[i][0]);
    EXPECT_EQ(marks[i].at("ball_to"), expected[i][1]);
    EXPECT_EQ(marks[i].at("result"), expected[i][2]);
    EXPECT_NE(marks[i].at("info").find("[ОЦЕНКА]"), std::string::npos);
  }

  // The server installed the base from the uploaded container.
  std::unique_ptr<TQuestionBase> base;
  // The base is read back from <id_file>.jsc with the project's own loader, and its stored id must
  // equal id_file as text.
  ASSERT_TRUE(LoadBase(base, (root / "bases" / (idFile + ".jsc")).string()));
  EXPECT_EQ(base->QuestionsCount(), 5);
  EXPECT_EQ(std::to_string(base->FInfo.id), idFile);
  EXPECT_TRUE(fs::is_regular_file(root / "bases" / (idFile + ".packbase")));
  EXPECT_TRUE(fs::is_regular_file(root / "bases" / idFile / "demo_chart"));
  const std::string jpeg = readFile(root / "html" / "images" / "demo_chart.jpg");
  ASSERT_GT(jpeg.size(), 100u);
  // The converted picture must be over 100 bytes and begin with the three signature bytes of a
  // JPEG file.
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
}

TEST_F(DemoTool, WithoutAServerProgramFailsWithOneLine) {
  // Only database.dbs is laid out; bin has no kvxServer.
  fs::copy_file(KVXDEMO_EMPTY_DBS, root / "bin" / "database.dbs");
  const ToolRun run = runTool();
  EXPECT_EQ(run.code, 1);
  // rfind at position 0 tests for a prefix: the error is one line that starts with "kvxdemo: " and
  // names the missing kvxServer.
  EXPECT_EQ(run.err.rfind("kvxdemo: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("kvxServer"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  // The database still has no groups, so nothing was written before the failure.
  EXPECT_TRUE(query(root / "bin" / "database.dbs", "SELECT id FROM groups").empty());
}

// A server that cannot start (its database cannot be opened) is reported,
// and nothing is left running.
TEST_F(DemoTool, AServerThatDoesNotStartFailsWithOneLine) {
  layOut();
  fs::remove(root / "bin" / "database.dbs");
  fs::remove(root / "bin" / "empty.dbs");
  // A directory now stands where the database file was, and empty.dbs is gone too, so the server
  // has no database file to open.
  fs::create_directory(root / "bin" / "database.dbs");
  const ToolRun run = runTool();
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.rfind("kvxdemo: ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
  // No process started with this root may remain after the failed start.
  EXPECT_EQ(serversOn(root), 0);
}

}  // namespace
