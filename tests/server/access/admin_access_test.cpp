// \action.cmd through HTTP against the real listener on loopback, and the
// administrator access check: the key (absent, wrong, right; as header or
// parameter), loopback trusted or not, pupils' endpoints left open, and the
// key's digest in server.ini.
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>

#include "core/Text.h"
#include "records/DataInfo.h"
#include "protocol/Encoding.h"
#include "server/access/AdminAccess.h"
#include "server/endpoints/EndpointTable.h"
#include "server/access/IniFile.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"
#include "server/store/Database.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

constexpr const char* kKey = "Ключ администратора 2024";

// As the administrator program sends data.
std::string encodeData(std::string_view text) { return lumora::protocol::urlEncodeUtf8(text); }

std::string command(const std::string& table, const std::string& action, const std::string& id,
                    const std::string& data = {}) {
  return "/action.cmd?table=" + table + "&action=" + action + "&id=" + id + "&code=0&data=" + encodeData(data);
}


class AdminHttpTest : public ::testing::Test {
 protected:
  AdminHttpTest() : db(makeCatalogue(dbRoot.path() / "database.dbs")), server({}, db.get()) {}

  void writeIni(const std::string& text) {
    server.root().writeFile("bin/server.ini", text);
    ctx().settings.ini.clear();
    ASSERT_TRUE(ReadIniFile(ctx().programDir + "server.ini", ctx().settings.ini));
  }
  ServerContext& ctx() { return server.context(); }

  TempRoot dbRoot;
  std::unique_ptr<Database> db;
  TestServer server;
};

TEST_F(AdminHttpTest, ActionCommandAnswersItsReplyAsText) {
  const Response ins = server.get(command("groups", "insert", "-1", R"([{"name":"7А \"Б\""}])"));
  EXPECT_EQ(ins.status, 200);
  EXPECT_EQ(ins.header("content-type"), "text; charset=utf-8");
  lumora::TDataInfo info;
  ASSERT_TRUE(lumora::readDataInfo(ins.body, info)) << ins.body;
  EXPECT_EQ(info.name, "groups");
  EXPECT_EQ(info.dType, "message");
  EXPECT_EQ(info.data, "OK");

  const Response list = server.get(command("groups", "select", "-1"));
  ASSERT_TRUE(lumora::readDataInfo(list.body, info));
  EXPECT_EQ(info.columns.size(), 2u);
  const auto groupRows = lumora::parseRows(info.data);
  EXPECT_EQ(lumora::rowValue(groupRows, 0, "name"), "7А \"Б\"");

  const Response test = server.get(command("tests", "insert", "-1", R"([{"subject":"Тест"}])"));
  ASSERT_TRUE(lumora::readDataInfo(test.body, info));
  EXPECT_EQ(info.data, "OK " + lumora::rowValue(rows(*db, "SELECT max(id) AS id FROM tests"), 0, "id"));
}

TEST_F(AdminHttpTest, IdIsStrictAndWholeFailuresAnswerError) {
  Catalogue{*db}.group("7А");
  const struct {
    std::string target;
    std::string body;
  } cases[] = {
      {command("groups", "get", "abc"), "ERROR"},
      {command("groups", "get", "1x"), "ERROR"},
      {command("groups", "get", "1.0"), "ERROR"},
      {command("groups", "get", "%201"), "ERROR"},
      {command("groups", "get", "99999999999999999999"), "ERROR"},
      {command("tests", "insert", "-1", R"([{"subject":"x","id":1}])"), "ERROR"},
      {command("tests", "insert", "-1", "[]"), "ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Response r = server.get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(countRows(*db, "tests"), 0);

  // An absent id is -1: no row.
  const Response absent = server.get("/action.cmd?table=groups&action=get");
  EXPECT_TRUE(lumora::EndsWith(absent.body, "\r\n[]")) << absent.body;
  const Response one = server.get(command("groups", "get", "1"));
  EXPECT_NE(one.body.find("\"name\":\"7А\""), std::string::npos) << one.body;
  // An unknown table is no command: the reply is not a reply record.
  lumora::TDataInfo info;
  EXPECT_FALSE(lumora::readDataInfo(server.get(command("Groups", "select", "-1")).body, info));
}

// The one endpoint table decides who reaches what: every administrator
// route refuses a request without the key and serves one with it; every
// pupil route serves anyone.
TEST_F(AdminHttpTest, EveryRouteOfTheTableKeepsItsAccessRule) {
  // The SQL endpoint is switched on, so that its own refusal of a disabled
  // endpoint does not stand in for the access rule.
  writeIni("[admin]\ntrust_loopback=0\n[sql]\nenabled=1\n");
  std::string error;
  ASSERT_TRUE(SetAdminKey(ctx().programDir, kKey, error)) << error;
  const auto table = EndpointTable();
  ASSERT_FALSE(table.empty());
  for (const Endpoint& e : table) {
    std::string target = e.path;
    for (char& c : target)
      if (c == '\\') c = '/';
    SCOPED_TRACE(target);
    // Every .cmd route, the SQL endpoint, the metrics and the address list
    // belong to the administrator; the browser client's .jsn requests and
    // the health check are anyone's.
    const bool adminRoute = lumora::EndsWith(e.path, ".cmd") || e.path == "\\sql.jsn" ||
                            e.path == "\\metrics.jsn" || e.path == "\\addresses.jsn";
    EXPECT_EQ(e.access, adminRoute ? EndpointAccess::Administrator : EndpointAccess::Pupil);
    const Response anyone = server.postForm(target, "id=1");
    const Response admin = server.postForm(target, "id=1", {{"X-Lumora-Key", kKey}});
    EXPECT_NE(admin.status, 403) << admin.body;
    if (e.access == EndpointAccess::Administrator) {
      EXPECT_EQ(anyone.status, 403);
      EXPECT_EQ(anyone.body, "ERROR - access denied");
    } else {
      EXPECT_NE(anyone.status, 403) << anyone.body;
    }
  }
}

TEST_F(AdminHttpTest, LoopbackIsTrustedUnlessSwitchedOff) {
  writeIni("[admin]\ntrust_loopback=1\n");
  EXPECT_EQ(server.get(command("groups", "select", "-1")).status, 200);
  writeIni("[admin]\ntrust_loopback=0\n");
  // No key configured: nobody but the server's own machine administers.
  const Response denied = server.get(command("groups", "select", "-1"));
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body, "ERROR - access denied");
  EXPECT_EQ(server.get(command("groups", "select", "-1") + "&key=anything").status, 403);
}

TEST_F(AdminHttpTest, OnlyTheRightKeyOpensAdministrationAndPupilsStayServed) {
  writeIni("[server]\nworkers=4\n[admin]\ntrust_loopback=0\n");
  std::string error;
  ASSERT_TRUE(SetAdminKey(ctx().programDir, kKey, error)) << error;
  Catalogue{*db}.group("7А");
  server.root().writeFile("html/results/5.html", "<p>итог</p>");
  server.root().writeFile("html/results/5-0123456789abcdef0123456789abcdef.html", "<p>итог</p>");
  server.root().writeFile("html/reports/5.html", "<p>отчёт</p>");
  server.root().writeFile("html/reports/notes.txt", "ответы");

  const std::string list = command("groups", "select", "-1");
  const std::string sql = "/sql.jsn?sql=SELECT%20*%20FROM%20users&hash=x";
  const struct {
    std::string target;
    Headers headers;
    int status;
  } cases[] = {
      {list, {}, 403},
      {list, {{"X-Lumora-Key", "wrong key"}}, 403},
      {list + "&key=wrong", {}, 403},
      {list, {{"X-Lumora-Key", kKey}}, 200},
      {list + "&key=" + encodeData(kKey), {}, 200},
      {list, {{"x-lumora-key", kKey}}, 200},
      {sql, {}, 403},
      {sql, {{"X-Lumora-Key", "wrong key"}}, 403},
      // Reports show the right answers, in any spelling of their folder.
      {"/reports/5.html", {}, 403},
      {"/reports/notes.txt", {}, 403},
      {"/reports/notes.txt", {}, 403},  // asked twice: never answered from memory
      {"/./reports/5.html", {}, 403},
      {"/../reports/5.html", {}, 403},
      {"/reports/5.html", {{"X-Lumora-Key", kKey}}, 200},
      // Pupils need no key.
      {"/getgroups.jsn", {}, 200},
      {"/getusers?id_group=1", {}, 200},
      {"/results/5-0123456789abcdef0123456789abcdef.html", {}, 200},
      // A page named by the bare session number comes from an earlier
      // version: its number is easy to guess.
      {"/results/5.html", {}, 403},
      {"/results/5.html", {{"X-Lumora-Key", kKey}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + (c.headers.empty() ? "" : " with " + c.headers[0].second));
    const Response r = server.get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "ERROR - access denied");
    } else {
      EXPECT_EQ(r.body.find("access denied"), std::string::npos);
    }
  }
  EXPECT_NE(server.get(list, {{"X-Lumora-Key", kKey}}).body.find("7А"), std::string::npos);
  EXPECT_NE(server.get("/getgroups.jsn").body.find("7А"), std::string::npos);
  // A denied change changes nothing.
  EXPECT_EQ(server.get(command("groups", "insert", "-1", R"([{"name":"x"}])")).status, 403);
  EXPECT_EQ(countRows(*db, "groups"), 1);

  const std::string ini = readText(ctx().programDir + "server.ini");
  EXPECT_EQ(ini.find(kKey), std::string::npos);
}

// Wrong keys from one address: after a few, every further key from there is
// refused at once, without a derivation, until the wait is over; the right
// key then gets in, and pupils were served throughout.
TEST_F(AdminHttpTest, WrongKeysWaitEverLongerWithoutDeriving) {
  writeIni("[admin]\ntrust_loopback=0\n");
  std::string error;
  ASSERT_TRUE(SetAdminKey(ctx().programDir, kKey, error)) << error;
  auto steady = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  ctx().guards = std::make_shared<AccessGuards>([steady] { return *steady; });
  const std::string list = command("groups", "select", "-1");
  const auto withKey = [&](const std::string& key) { return server.get(list, {{"X-Lumora-Key", key}}); };

  for (int i = 0; i < 6; ++i) EXPECT_EQ(withKey("wrong key " + std::to_string(i)).status, 403);
  const auto derived = AdminKeyDerivations();
  for (const std::string& key : {std::string("wrong key 7"), std::string("wrong key 8"), std::string(kKey)}) {
    const Response r = withKey(key);
    EXPECT_EQ(r.status, 429) << key;
    EXPECT_EQ(r.body, kTooManyKeys);
  }
  EXPECT_EQ(AdminKeyDerivations(), derived) << "a waiting address costs no derivation";
  EXPECT_EQ(server.get("/getgroups.jsn").status, 200);
  *steady += std::chrono::seconds(1);
  EXPECT_EQ(withKey(kKey).status, 200);
  EXPECT_EQ(withKey("wrong key 9").status, 403) << "a right key gives the free tries back";
}

// The right keys are remembered however many wrong ones come in between:
// the administrator's next request costs no derivation.
TEST(AdminKeyTest, WrongKeysDoNotPushTheRightOneOut) {
  // A digest of few iterations, so that many wrong keys are quick to check.
  const std::string key = "the right key";
  unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char hash[32];
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(key.data(), static_cast<int>(key.size()), salt, sizeof salt, 10, EVP_sha256(),
                              sizeof hash, hash),
            1);
  const auto hex = [](const unsigned char* data, std::size_t size) {
    std::string out;
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
      out += kDigits[data[i] >> 4];
      out += kDigits[data[i] & 15];
    }
    return out;
  };
  ServerContext ctx;
  ctx.programDir = "/nonexistent-lumora-folder/bin/";
  ctx.settings.ini = {{"admin/key_salt", hex(salt, sizeof salt)},
                      {"admin/key_hash", hex(hash, sizeof hash)},
                      {"admin/key_iterations", "10"}};
  const auto request = [](const std::string& presented, const std::string& address) {
    HttpRequest r;
    r.remoteAddress = address;
    r.headers.emplace_back("x-lumora-key", presented);
    return r;
  };
  ASSERT_TRUE(AdminAllowed(ctx, request(key, "192.0.2.1")));
  for (int i = 0; i < 200; ++i)
    EXPECT_FALSE(AdminAllowed(ctx, request("wrong " + std::to_string(i), "198.51.100." + std::to_string(i))));
  const auto derived = AdminKeyDerivations();
  EXPECT_TRUE(AdminAllowed(ctx, request(key, "192.0.2.1")));
  EXPECT_EQ(AdminKeyDerivations(), derived);
}

TEST(AdminKeyTest, DigestIsWrittenIntoServerIniKeepingEverythingElse) {
  TempRoot root;
  const std::string dir = (root.path() / "bin").string();
  const std::string original =
      "[server]\r\nworkers=4\r\n; the operator's note\r\n[admin]\r\ntrust_loopback=0\r\nkey_hash=old\r\n"
      "[sql]\r\nenabled=1\r\n";
  root.writeFile("bin/server.ini", original);

  std::string error;
  EXPECT_FALSE(SetAdminKey(dir, "short", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(readText(dir + "/server.ini"), original);

  ASSERT_TRUE(SetAdminKey(dir, kKey, error)) << error;
  const std::string text = readText(dir + "/server.ini");
  EXPECT_EQ(text.find(kKey), std::string::npos);
  EXPECT_NE(text.find("; the operator's note\r\n"), std::string::npos);
  EXPECT_EQ(text.find("key_hash=old"), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  const auto ini = ParseIni(text);
  EXPECT_EQ(ini.at("server/workers"), "4");
  EXPECT_EQ(ini.at("admin/trust_loopback"), "0");
  EXPECT_EQ(ini.at("sql/enabled"), "1");
  EXPECT_EQ(ini.at("admin/key_salt").size(), 32u);  // 16 bytes
  EXPECT_EQ(ini.at("admin/key_hash").size(), 64u);  // SHA-256
  EXPECT_GE(std::stoi(ini.at("admin/key_iterations")), 200000);

  ASSERT_TRUE(SetAdminKey(dir, kKey, error));
  const auto again = ParseIni(readText(dir + "/server.ini"));
  EXPECT_NE(again.at("admin/key_salt"), ini.at("admin/key_salt"));  // a fresh salt each time
  EXPECT_NE(again.at("admin/key_hash"), ini.at("admin/key_hash"));

  // A file without an [admin] section gets one; a missing file is made.
  TempRoot other;
  other.writeFile("bin/server.ini", "[server]\nworkers=2");
  ASSERT_TRUE(SetAdminKey((other.path() / "bin").string(), kKey, error));
  EXPECT_EQ(ParseIni(readText((other.path() / "bin/server.ini").string())).at("server/workers"), "2");
  ASSERT_TRUE(SetAdminKey((other.path() / "temporary").string(), kKey, error));
  EXPECT_EQ(ParseIni(readText((other.path() / "temporary/server.ini").string())).count("admin/key_hash"), 1u);
}

// A packaged server links bin/server.ini to /etc/lumora/server.ini, which
// only the service's group may read: the key goes into the linked file, the
// link stays, and so does the file's mode.
TEST(AdminKeyTest, DigestGoesThroughALinkedServerIniKeepingItsMode) {
  TempRoot root;
  root.writeFile("etc/server.ini", "[server]\nworkers=4\n");
  fs::permissions(root.path() / "etc/server.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("../etc/server.ini", root.path() / "bin/server.ini");
  std::string error;
  ASSERT_TRUE(SetAdminKey((root.path() / "bin").string(), kKey, error)) << error;
  EXPECT_TRUE(fs::is_symlink(root.path() / "bin/server.ini"));
  const auto ini = ParseIni(readText((root.path() / "etc/server.ini").string()));
  EXPECT_EQ(ini.at("server/workers"), "4");
  EXPECT_EQ(ini.at("admin/key_hash").size(), 64u);
  EXPECT_EQ(fs::status(root.path() / "etc/server.ini").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(AdminKeyTest, AServerStartingFromTheIniChecksTheDigest) {
  TempRoot written;
  std::string error;
  ASSERT_TRUE(SetAdminKey((written.path() / "bin").string(), kKey, error));
  const auto stored = ParseIni(readText((written.path() / "bin/server.ini").string()));

  // Another installation reading that file at start, as ServerApp does.
  TempRoot root;
  ServerContext ctx;
  ctx.programDir = (root.path() / "bin").string() + "/";
  const auto request = [](std::string key, bool loopback = false) {
    HttpRequest r;
    r.remoteIsLoopback = loopback;
    if (!key.empty()) r.headers.emplace_back("x-lumora-key", std::move(key));
    return r;
  };
  const auto allowedWith = [&](std::map<std::string, std::string> ini, const HttpRequest& r) {
    ctx.settings.ini = std::move(ini);
    return AdminAllowed(ctx, r);
  };
  auto tampered = stored;
  tampered["admin/key_hash"][0] = tampered["admin/key_hash"][0] == '0' ? '1' : '0';
  auto weakened = stored;
  weakened["admin/key_iterations"] = "1";
  auto broken = stored;
  broken["admin/key_salt"] = "zz";

  EXPECT_TRUE(allowedWith(stored, request(kKey)));
  EXPECT_TRUE(allowedWith(stored, request(kKey)));  // again, from the verified keys
  EXPECT_FALSE(allowedWith(stored, request("Ключ администратора 2025")));
  EXPECT_FALSE(allowedWith(stored, request("")));
  EXPECT_FALSE(allowedWith(tampered, request(kKey)));
  EXPECT_FALSE(allowedWith(weakened, request(kKey)));
  EXPECT_FALSE(allowedWith(broken, request(kKey)));
  EXPECT_FALSE(allowedWith({}, request(kKey)));
  EXPECT_TRUE(allowedWith({}, request("", true)));
  EXPECT_FALSE(allowedWith({{"admin/trust_loopback", "0"}}, request("", true)));
  EXPECT_TRUE(allowedWith({{"admin/trust_loopback", "1"}}, request("", true)));

  HttpRequest byParam = request("");
  byParam.params.emplace_back("KEY", kKey);
  EXPECT_TRUE(allowedWith(stored, byParam));
}

TEST(AdminKeyTest, ReportPagesAreAdministratorsOnly) {
  const struct {
    const char* path;
    bool adminOnly;
  } cases[] = {
      {"\\reports\\12.html", true},
      {"\\reports\\sub\\pic.png", true},
      {"\\\\reports\\12.html", true},
      {"\\.\\reports\\12.html", true},
      {"\\Reports\\12.html", true},
      {"\\reports.\\12.html", true},
      {"/reports/12.html", true},
      // A pupil's page only under its unguessable name; the rest of the
      // folder (pages of earlier versions named by the number) is the
      // administrator's.
      {"\\results\\12-0123456789abcdef0123456789abcdef.html", false},
      {"/results/12-0123456789abcdef0123456789abcdef.html", false},
      {"\\results\\12.html", true},
      {"\\Results\\12.html", true},
      {"\\results\\12-0123456789abcdef0123456789abcdeF.html", true},
      {"\\results\\12-0123456789abcdef0123456789abcde.html", true},
      {"\\results\\-0123456789abcdef0123456789abcdef.html", true},
      {"\\results\\12-0123456789abcdef0123456789abcdef.txt", true},
      {"\\results\\sub\\12-0123456789abcdef0123456789abcdef.html", true},
      {"\\results\\reports\\12.html", true},
      {"\\reports.html", false},
      {"\\reportsX\\12.html", false},
      {"\\index.html", false},
      {"\\images\\a.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAdminOnlyPath(c.path), c.adminOnly) << c.path;

  HttpReply reply;
  reply.streamFile = "/etc/hostname";
  DenyAdminAccess(reply);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.text, std::optional<std::string>("ERROR - access denied"));
  EXPECT_TRUE(reply.streamFile.empty());
}

}  // namespace
