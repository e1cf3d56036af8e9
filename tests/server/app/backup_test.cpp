// Backup and restore of an installation's data: what goes into the archive
// and what comes back (settings without the key digest, writes in progress
// left out, long names), the database copy as one committed moment while
// another connection is writing, and the roots and archives a restore
// turns down without laying out anything.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "server/ServerContext.h"
#include "server/access/IniFile.h"
#include "server/app/Backup.h"
#include "server/app/TarArchive.h"
#include "server/store/DatabaseCopy.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

std::string readFile(const fs::path& p) {
  std::string bytes;
  lumora::ReadWholeFile(p.string(), bytes);
  return bytes;
}

// Every regular file beneath root, relative, with its contents.
std::map<std::string, std::string> filesOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = readFile(e.path());
  return out;
}

int countPupils(const fs::path& db, const std::string& fio) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(h, "SELECT Count(*) FROM users WHERE fio=?", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, fio.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

ServerContext contextFor(const fs::path& root) {
  ServerContext ctx;
  LayOutFolders(ctx, root);
  ReadIniFile(ctx.programDir + "server.ini", ctx.settings.ini);
  return ctx;
}

constexpr const char* kIni =
    "[server]\nworkers=4\n[admin]\nkey_salt=00ff\nkey_hash=abcd\nkey_iterations=200000\ntrust_loopback=0\n";

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = makeCatalogue(source.path() / "bin/database.dbs");
    insertRow(*db, "INSERT INTO groups (name) VALUES (?)", {std::string("7А")});
    insertRow(*db, "INSERT INTO users (fio, id_group) VALUES (?, 1)", {std::string("Иванов Иван")});
    db->Disconnect();
    source.writeFile("bin/server.ini", kIni);
    source.writeFile("bin/port.txt", "8080\r\n");
    source.writeFile("bases/1/Физика.packbase", std::string("PK\0\x01\xff", 5));
    source.writeFile("resdata/12/sheet.xml", "<sheet/>");
    source.writeFile("clients/5/answers.json", "{\"1\":\"2\"}");
    source.writeFile("html/results/12-0123456789abcdef0123456789abcdef.html", "<p>5</p>");
    source.writeFile("html/images/q1.jpg", "\xff\xd8jpeg");
    source.writeFile("templates/result.html", "<html>template</html>");
    // Longer than a ustar name field holds, in Cyrillic.
    longName = "html/reports/" + std::string(20, 'x') + "/Отчёт_по_классу_седьмой_А_за_первую_четверть_учебного_года.html";
    source.writeFile(longName, "report");
    // Another process's write in progress, renamed over its final name later.
    source.writeFile("resdata/12/sheet.xml.tmp4242_7", "<she");
  }

  fs::path archive() const { return work.path() / "backup.tar.gz"; }

  bool backup(const BackupOptions& options = {}) {
    std::ostringstream progress;
    error.clear();
    return BackupInstallation(contextFor(source.path()), archive().string(), options, progress, error);
  }
  bool restore(const fs::path& root) {
    error.clear();
    return RestoreInstallation(archive().string(), root.string(), restoreOutput, error);
  }

  TempRoot source;
  TempRoot work;
  std::string longName;
  std::string error;
  std::ostringstream restoreOutput;
};

TEST_F(BackupTest, RestoresDataAndSettingsWithoutTheKeyDigest) {
  ASSERT_TRUE(backup()) << error;
  EXPECT_FALSE(fs::exists(archive().string() + ".part"));
  EXPECT_FALSE(fs::exists(archive().string() + ".database.part"));
  EXPECT_EQ(fs::status(archive()).permissions() & fs::perms::others_read, fs::perms::none);

  const fs::path target = work.path() / "restored";
  ASSERT_TRUE(restore(target)) << error;
  auto before = filesOf(source.path());
  auto after = filesOf(target);
  // The database is compared by its rows, the settings below.
  for (auto* m : {&before, &after})
    for (const char* f : {"bin/database.dbs", "bin/server.ini"}) m->erase(f);
  before.erase("resdata/12/sheet.xml.tmp4242_7");
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.count(longName), 1u);
  EXPECT_EQ(countPupils(target / "bin/database.dbs", "Иванов Иван"), 1);

  std::map<std::string, std::string> ini;
  ASSERT_TRUE(ReadIniFile((target / "bin/server.ini").string(), ini));
  EXPECT_EQ(ini["server/workers"], "4");
  EXPECT_EQ(ini["admin/trust_loopback"], "0");
  for (const char* k : {"admin/key_salt", "admin/key_hash", "admin/key_iterations"}) EXPECT_EQ(ini.count(k), 0u) << k;
  for (const char* d : {"html/results", "html/reports", "html/images", "bases", "clients", "resdata"})
    EXPECT_TRUE(fs::is_directory(target / d)) << d;
  for (const auto& e : fs::directory_iterator(target))
    EXPECT_NE(e.path().filename().string().rfind(".restore", 0), 0u) << "staging folder left behind";
}

TEST_F(BackupTest, KeepsTheKeyDigestWhenAsked) {
  ASSERT_TRUE(backup(BackupOptions{true})) << error;
  ASSERT_TRUE(restore(work.path() / "restored")) << error;
  EXPECT_EQ(readFile(work.path() / "restored/bin/server.ini"), kIni);
}

TEST(BackupIni, WithoutKeyDigestTouchesOnlyTheAdminKeys) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"[admin]\nkey_salt=1\nkey_hash=2\nkey_iterations=3\n", "[admin]\n"},
      {"key_hash=top\n[server]\nkey_hash=kept\n", "key_hash=top\n[server]\nkey_hash=kept\n"},
      {"[ admin ]\r\n key_hash = 2\r\ntrust_loopback=0\r\n", "[ admin ]\r\ntrust_loopback=0\r\n"},
      {"[admin]\n;key_hash=comment\n", "[admin]\n;key_hash=comment\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutKeyDigest(c.in), c.out) << c.in;
}

// A save that has not committed when the copy is taken is not in it, and
// the writer is not held up by the copy.
TEST_F(BackupTest, DatabaseCopyIsOneCommittedMoment) {
  const fs::path db = source.path() / "bin/database.dbs";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=WAL; INSERT INTO users (fio, id_group) VALUES ('Committed', 1);"
                                 "BEGIN IMMEDIATE; INSERT INTO users (fio, id_group) VALUES ('Pending', 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const fs::path copy = work.path() / "copy.dbs";
  ASSERT_TRUE(CopySqliteDatabase(db.string(), copy.string(), error)) << error;
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  EXPECT_EQ(countPupils(copy, "Committed"), 1);
  EXPECT_EQ(countPupils(copy, "Pending"), 0);
  EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
}

TEST_F(BackupTest, MissingDatabaseFailsWithoutAnArchive) {
  fs::remove(source.path() / "bin/database.dbs");
  EXPECT_FALSE(backup());
  EXPECT_NE(error.find("database.dbs"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(archive().string() + ".part"));
}

// A PostgreSQL store is not in the archive, and the operator is told so.
TEST_F(BackupTest, ServerDatabaseIsLeftToItsOwnTools) {
  source.writeFile("bin/server.ini", "[store]\nurl=postgresql://lumora@db/lumora\n");
  std::ostringstream progress;
  ASSERT_TRUE(BackupInstallation(contextFor(source.path()), archive().string(), {}, progress, error)) << error;
  EXPECT_NE(progress.str().find("pg_dump"), std::string::npos) << progress.str();
  const fs::path target = work.path() / "restored";
  ASSERT_TRUE(restore(target)) << error;
  EXPECT_FALSE(fs::exists(target / "bin/database.dbs"));
  EXPECT_TRUE(fs::exists(target / "resdata/12/sheet.xml"));
  EXPECT_NE(restoreOutput.str().find("PostgreSQL"), std::string::npos);
}

// Roots that already hold data are refused and stay exactly as they were.
TEST_F(BackupTest, RefusesARootWithData) {
  ASSERT_TRUE(backup()) << error;
  const char* const held[] = {"bin/database.dbs", "resdata/3/sheet.xml",
                              "html/results/x.html", "bases/1/a.packbase", "clients/1/answers.json"};
  for (const char* file : held) {
    TempRoot target;
    target.writeFile(file, "old");
    const auto before = filesOf(target.path());
    EXPECT_FALSE(restore(target.path())) << file;
    EXPECT_NE(error.find("уже содержит данные"), std::string::npos) << error;
    EXPECT_EQ(filesOf(target.path()), before) << file;
  }
}

// A server still running on the root would keep the old database open.
TEST_F(BackupTest, RefusesARootWhoseServerRuns) {
  ASSERT_TRUE(backup()) << error;
  TempRoot target;
  const fs::path lockFile = target.path() / "bin/kvxServer.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(restore(target.path()));
  EXPECT_NE(error.find("остановите"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(target.path() / "bin/database.dbs"));
  ::close(fd);
  EXPECT_TRUE(restore(target.path())) << error;
}

// A freshly installed root (the page, templates, settings) has no data yet:
// the restore goes in, replaces the templates and keeps the settings there.
TEST_F(BackupTest, RestoresIntoAFreshInstallationKeepingItsSettings) {
  ASSERT_TRUE(backup()) << error;
  TempRoot target;
  target.writeFile("html/index.html", "page");
  target.writeFile("templates/result.html", "shipped template");
  target.writeFile("bin/empty.dbs", "empty");
  target.writeFile("bin/server.ini", "[server]\nworkers=2\n");
  makeCatalogue(target.path() / "bin/database.dbs")->Disconnect();  // made by the first start
  ASSERT_TRUE(restore(target.path())) << error;
  EXPECT_EQ(readFile(target.path() / "html/index.html"), "page");
  EXPECT_EQ(readFile(target.path() / "templates/result.html"), "<html>template</html>");
  EXPECT_EQ(readFile(target.path() / "bin/server.ini"), "[server]\nworkers=2\n");
  EXPECT_NE(readFile(target.path() / "bin/server.ini.restored").find("workers=4"), std::string::npos);
  EXPECT_EQ(readFile(target.path() / "bin/port.txt"), "8080\r\n");
  EXPECT_EQ(countPupils(target.path() / "bin/database.dbs", "Иванов Иван"), 1);
}

// Archives a restore must not lay out: it stops before touching the root.
TEST(RestoreArchive, RefusesForeignAndHostileArchives) {
  TempRoot work;
  auto makeArchive = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path file = work.path() / "a.tar.gz";
    TarWriter tar;
    std::string error;
    EXPECT_TRUE(tar.open(file.string(), error));
    for (const auto& [name, bytes] : entries) EXPECT_TRUE(tar.addFile(name, bytes, 0, error));
    EXPECT_TRUE(tar.close(error)) << error;
    return file;
  };
  const std::string manifest = "{\"format\":1,\"database\":\"sqlite\"}";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* message;
  } cases[] = {
      {"no manifest", {{"resdata/1.xml", "x"}}, "не является резервной копией"},
      {"climbs out", {{"lumora-backup.json", manifest}, {"resdata/../../evil", "x"}}, "Недопустимое имя"},
      {"absolute", {{"lumora-backup.json", manifest}, {"/tmp/evil", "x"}}, "Недопустимое имя"},
      {"a program", {{"lumora-backup.json", manifest}, {"bin/kvxServer", "x"}}, "Недопустимое имя"},
      {"the page", {{"lumora-backup.json", manifest}, {"html/index.html", "x"}}, "Недопустимое имя"},
      {"other format", {{"lumora-backup.json", "{\"format\":99}"}, {"resdata/1.xml", "x"}}, "этой версии"},
      {"bad manifest", {{"lumora-backup.json", "not json"}}, "не является резервной копией"},
  };
  for (const auto& c : cases) {
    const fs::path file = makeArchive(c.entries);
    const fs::path root = work.path() / "root";
    fs::remove_all(root);
    std::ostringstream out;
    std::string error;
    EXPECT_FALSE(RestoreInstallation(file.string(), root.string(), out, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(filesOf(root).empty()) << c.what;
    EXPECT_FALSE(fs::exists(work.path() / "evil")) << c.what;
  }
}

TEST(RestoreArchive, RefusesLinksAndTruncatedArchives) {
  TempRoot work;
  const fs::path tree = work.path() / "tree";
  fs::create_directories(tree / "resdata");
  std::ofstream(tree / "lumora-backup.json") << "{\"format\":1}";
  fs::create_symlink("/etc/passwd", tree / "resdata/link");
  const fs::path linked = work.path() / "linked.tar.gz";
  ASSERT_EQ(std::system(("tar -czf '" + linked.string() + "' -C '" + tree.string() +
                         "' lumora-backup.json resdata/link").c_str()),
            0);
  std::string error;
  std::ostringstream out;
  EXPECT_FALSE(RestoreInstallation(linked.string(), (work.path() / "r1").string(), out, error));
  EXPECT_NE(error.find("недопустимую запись"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(work.path() / "r1/resdata/link"));

  // A real backup cut short, as a full disk or a broken copy leaves it.
  TempRoot source;
  makeCatalogue(source.path() / "bin/database.dbs")->Disconnect();
  source.writeFile("resdata/1.xml", std::string(200000, 'x'));
  ServerContext ctx;
  LayOutFolders(ctx, source.path());
  const fs::path full = work.path() / "full.tar.gz";
  ASSERT_TRUE(BackupInstallation(ctx, full.string(), {}, out, error)) << error;
  const std::string bytes = readFile(full);
  const fs::path cut = work.path() / "cut.tar.gz";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  error.clear();
  EXPECT_FALSE(RestoreInstallation(cut.string(), (work.path() / "r2").string(), out, error));
  EXPECT_NE(error.find("повреждён"), std::string::npos) << error;
  EXPECT_TRUE(filesOf(work.path() / "r2").empty());
}

// Any tar reads what the server writes (names longer than ustar holds too).
TEST_F(BackupTest, ArchiveIsAPlainTar) {
  ASSERT_TRUE(backup()) << error;
  const fs::path list = work.path() / "list.txt";
  ASSERT_EQ(std::system(("tar -tzf '" + archive().string() + "' > '" + list.string() + "'").c_str()), 0);
  const std::string names = readFile(list);
  for (const std::string& name : {std::string("lumora-backup.json"), std::string("bin/database.dbs"), longName})
    EXPECT_NE(names.find(name + "\n"), std::string::npos) << name << " in\n" << names;
  EXPECT_EQ(names.find(".tmp4242"), std::string::npos);
}

}  // namespace
