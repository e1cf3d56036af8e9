// The blocking client against sockets that fail in each way, and against a
// real kvxServer process that trusts only its administrator key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/BaseFiles.h"
#include "core/FileUtils.h"
#include "core/QuestionBase.h"
#include "protocol/AdminClient.h"
#include "records/CatalogueRecords.h"
#include "records/JsonRows.h"

namespace lumora::protocol {
namespace {

namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

// Builds the loopback address for the given port, with base path "/".
ServerAddress Loopback(int port) { return {"127.0.0.1", static_cast<std::uint16_t>(port), "/"}; }

// A short read timeout lets the silent-listener test end quickly; the connect timeout is longer so
// a slow machine still connects.
ClientOptions Quick() {
  ClientOptions o;
  o.connectTimeout = std::chrono::seconds(5);
  o.readTimeout = std::chrono::milliseconds(300);
  return o;
}

TEST(HttpClientFailures, ANonAnsweringListenerTimesOut) {
  boost::asio::io_context io;
  // The kernel completes the handshake from the backlog; nothing ever reads.
  tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const HttpClient client(Loopback(silent.local_endpoint().port()), Quick());
  // Both GET and POST must time out with nothing received.
  for (const bool post : {false, true}) {
    const HttpResponse r = post ? client.post("action.cmd", "a=1", "application/x-www-form-urlencoded")
                                : client.get("action.cmd?table=groups");
    EXPECT_EQ(r.failure, Failure::TimedOut) << FailureName(r.failure) << ": " << r.error;
    EXPECT_FALSE(r.received());
    // The error text must name the request path, so a timeout shows what was asked.
    EXPECT_NE(r.error.find("/action.cmd"), std::string::npos) << r.error;
  }
}

TEST(HttpClientFailures, NothingListeningIsNoConnection) {
  // The port is bound and then released when the scope ends, so nothing listens on it and a
  // connect is refused.
  int port = 0;
  {
    boost::asio::io_context io;
    tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  const AdminClient admin(Loopback(port), Quick());
  const ActionReply r = admin.action("groups", "select");
  EXPECT_EQ(r.failure, Failure::NoConnection) << FailureName(r.failure) << ": " << r.error;
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(admin.uploadFile("x.bin", "x").failure, Failure::NoConnection);
}

TEST(HttpClientFailures, NoHostIsABadAddress) {
  // An empty host is rejected as BadAddress.
  const HttpClient client(ServerAddress{"", 80, "/"});
  EXPECT_EQ(client.get("").failure, Failure::BadAddress);
}

}  // namespace
}  // namespace lumora::protocol

#ifdef LUMORA_KVXSERVER
#include "tools/demo/LocalServer.h"

namespace lumora::protocol {
namespace {

// The key written to key.txt and installed by --set-admin-key; it is also the default key of Admin
// and Over.
constexpr const char* kKey = "Ключ учителя 2026";

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One server for the suite: an installation that trusts no loopback peer,
// so that only the key lets a request administer it.
class RealServer : public ::testing::Test {
 protected:
  // The process id plus a counter names a fresh directory for each suite setup, so the plain suite
  // and the proxy suite never share a root.
  static void SetUpTestSuite() {
    static std::atomic<int> counter{0};
    root_ = new fs::path(fs::temp_directory_path() /
                         ("lumora_protocol_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)));
    // Removes whatever an earlier run with the same name left.
    fs::remove_all(*root_);
    for (const char* dir : {"bin", "html/results", "html/reports", "html/images", "bases", "clients", "resdata",
                            "templates", "temporary"})
      fs::create_directories(*root_ / dir);
    fs::copy_file(fs::path(LUMORA_BINARY_DIR) / "bin" / "empty.dbs", *root_ / "bin" / "empty.dbs");
    std::ofstream(*root_ / "html" / "index.html") << "<html>start</html>";
    // With loopback peers untrusted, a request from this machine is admitted only with the key.
    std::ofstream(*root_ / "bin" / "server.ini") << "[admin]\ntrust_loopback=0\n";
    std::ofstream(*root_ / "key.txt") << kKey << "\n";
    // The key reaches --set-admin-key on standard input; single quotes keep paths with spaces
    // whole.
    const std::string setKey = std::string(LUMORA_KVXSERVER) + " --set-admin-key --root '" + root_->string() +
                               "' < '" + (*root_ / "key.txt").string() + "' > /dev/null";
    ASSERT_EQ(std::system(setKey.c_str()), 0);
    server_ = new demo::LocalServer(LUMORA_KVXSERVER, root_->string(), (*root_ / "server.log").string());
    try {
      server_->start();
    } catch (const std::exception& e) {
      // FAIL only ends this function and adds the server log to the report; each test's SetUp then
      // skips if server_ is null or its port is 0.
      FAIL() << e.what() << "\n" << ReadFile(*root_ / "server.log");
    }
  }
  // error_code overload so a failed removal does not throw during teardown.
  static void TearDownTestSuite() {
    delete server_;  // stops it
    server_ = nullptr;
    std::error_code ec;
    fs::remove_all(*root_, ec);
    delete root_;
  }
  void SetUp() override {
    if (!server_ || server_->port() == 0) GTEST_SKIP() << "the server did not start";
  }

  // Builds a new client for each call with the given key; an empty key sends none. The 30-second
  // read timeout leaves room for slow actions.
  static AdminClient Admin(const std::string& key = kKey) {
    ClientOptions options;
    options.adminKey = key;
    options.readTimeout = std::chrono::seconds(30);
    return AdminClient(Loopback(server_->port()), options);
  }
  static const fs::path& root() { return *root_; }

  // Raw pointers shared by every test of the suite, created in SetUpTestSuite and freed in
  // TearDownTestSuite.
  static fs::path* root_;
  static demo::LocalServer* server_;
};

fs::path* RealServer::root_ = nullptr;
demo::LocalServer* RealServer::server_ = nullptr;

TEST_F(RealServer, GetsThePupilsPageWithoutAKey) {
  // The pupils' start page must be served to a client with no key.
  const HttpResponse r = Admin("").http().get("");
  ASSERT_TRUE(r.received()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>start</html>");
  EXPECT_NE(r.contentType.find("text/html"), std::string::npos) << r.contentType;
  bool named = false;
  // The header list must hold "content-type" in lower case with the same value as contentType.
  for (const auto& [name, value] : r.headers) named = named || (name == "content-type" && value == r.contentType);
  EXPECT_TRUE(named) << "header names arrive in lower case";
}

TEST_F(RealServer, OnlyTheRightKeyAdministers) {
  const struct {
    std::string key;
    Failure failure;
  } cases[] = {{"", Failure::AccessDenied}, {"не тот ключ 123", Failure::AccessDenied}, {kKey, Failure::None}};
  for (const auto& c : cases) {
    const ActionReply r = Admin(c.key).action("groups", "select");
    EXPECT_EQ(r.failure, c.failure) << c.key << ": " << r.error;
    // Uploads are checked as well as actions, each with a fresh client for the same key.
    EXPECT_EQ(Admin(c.key).uploadFile("key-check.bin", "x").failure, c.failure) << c.key;
  }
}

TEST_F(RealServer, NamesSurviveTheWayThereAndBackInAList) {
  // Every character the encoder must escape, in the data of an insert.
  const std::string names[] = {"7Б класс", "Кавычка \"", "Обратная \\ черта", "a&b=c", "1+1", "100% 5А"};
  const AdminClient admin = Admin();
  for (const std::string& name : names) {
    // id -1 on insert; the data is a JSON array with one object per row.
    const ActionReply r = admin.action("groups", "insert", -1, nlohmann::json::array({{{"name", name}}}).dump());
    ASSERT_TRUE(r.ok()) << name << ": " << r.error;
    EXPECT_EQ(r.record.dType, "message");
    EXPECT_TRUE(r.changed()) << name << ": " << r.record.data;
  }
  const ActionReply list = admin.action("groups", "select");
  ASSERT_TRUE(list.ok()) << list.error;
  EXPECT_EQ(list.record.name, "groups");
  EXPECT_EQ(list.record.dType, "table");
  ASSERT_FALSE(list.record.columns.empty());
  EXPECT_EQ(list.record.columns[0].field, "num");
  // Parsing without exceptions turns bad input into a discarded value, which the is_array check
  // then reports.
  const auto rows = nlohmann::json::parse(list.payload, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << list.payload;
  for (const std::string& name : names) {
    int found = 0;
    // Each name must appear exactly once, so a lost name and a duplicated one both fail.
    for (const auto& row : rows) found += row.is_object() && row.value("name", "") == name;
    EXPECT_EQ(found, 1) << name << " in " << list.payload;
  }
}

TEST_F(RealServer, ANewTestsIdComesBack) {
  const ActionReply r = Admin().action(
      "tests", "insert", -1, nlohmann::json::array({{{"subject", "Проверка"}, {"time_limit", "10"}}}).dump());
  ASSERT_TRUE(r.ok()) << r.error;
  std::int64_t id = 0;
  // newRowId reads the new row's id from the reply data.
  ASSERT_TRUE(newRowId(r.record.data, id)) << r.record.data;
  const ActionReply row = Admin().action("tests", "get", id);
  ASSERT_TRUE(row.ok()) << row.error;
  EXPECT_EQ(row.record.dType, "record");
  EXPECT_NE(row.payload.find("\"Проверка\""), std::string::npos) << row.payload;
}

TEST_F(RealServer, ServerRefusalsAreServerErrors) {
  const AdminClient admin = Admin();
  // An id that is no integer makes the whole reply "ERROR".
  const ActionReply badId =
      readActionReply(admin.http().get("action.cmd?table=groups&action=select&id=x1&code=0&data="), "groups");
  EXPECT_EQ(badId.failure, Failure::ServerError) << badId.error;
  const Outcome missing = admin.installBase("нет такого файла.packbase");
  EXPECT_EQ(missing.failure, Failure::ServerError) << missing.error;
  // An unknown table gets no reply record at all.
  EXPECT_EQ(admin.action("nosuchtable", "select").failure, Failure::BadReply);
}

TEST_F(RealServer, UploadStoresTheBytesUnderTheEncodedName) {
  const AdminClient admin = Admin();
  const std::string folder = "папка 1";
  // The folder name has a space and Cyrillic letters, so it must be percent-encoded.
  const HttpResponse made = admin.http().get("createdir.cmd?dirname=" + PercentEncode(folder));
  ASSERT_EQ(made.body, "OK") << made.error;
  // Bytes that look like the end of a part, and a name with the separator.
  const std::string bytes = std::string("PK\0\r\n--", 7) + "----LumoraPart\r\n\r\n--end--\r\n" + std::string(70000, 'x');
  // The backslash separates folder and file, so the file lands in temporary/папка 1.
  const Outcome up = admin.uploadFile(folder + "\\файл & 1.bin", bytes);
  ASSERT_TRUE(up.ok()) << up.error;
  EXPECT_EQ(ReadFile(root() / "temporary" / folder / "файл & 1.bin"), bytes);
}

// The same server behind a TLS reverse proxy (nginx with a certificate made
// for "localhost" by the test), as a school may publish it: the key and the
// bodies go through, and every peer the check should refuse is refused.
class BehindTlsProxy : public RealServer {
 protected:
  // This function hides the base one, so gtest calls only this one and it must call the base
  // first; if the server did not start there is nothing to proxy.
  static void SetUpTestSuite() {
    RealServer::SetUpTestSuite();
    if (!server_) return;
    proxy_ = new fs::path(root() / "proxy");
    fs::create_directories(*proxy_);
    const std::string dir = proxy_->string();
    // A self-signed certificate for localhost with a matching subjectAltName; given as caFile it
    // is the only authority the client trusts.
    const std::string makeCert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                                 " -addext subjectAltName=DNS:localhost -keyout '" + dir + "/key.pem' -out '" +
                                 dir + "/cert.pem' > /dev/null 2>&1";
    ASSERT_EQ(std::system(makeCert.c_str()), 0) << "openssl could not make a certificate";
    port_ = demo::FreeLoopbackPort();
    // All nginx paths are under the proxy folder, so it needs no system files;
    // client_max_body_size 0 removes the body limit for the 3 MiB upload; everything goes to the
    // server's plain port.
    std::ofstream(*proxy_ / "nginx.conf")
        << "worker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  client_max_body_size 0;\n"
        << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n    server_name localhost;\n"
        << "    ssl_certificate " << dir << "/cert.pem;\n    ssl_certificate_key " << dir << "/key.pem;\n"
        << "    location / { proxy_pass http://127.0.0.1:" << server_->port() << "; }\n  }\n}\n";
    const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    const std::string start = nginx + " -p '" + dir + "' -e '" + dir + "/error.log' -c '" + dir + "/nginx.conf'";
    ASSERT_EQ(std::system((start + " > /dev/null 2>&1").c_str()), 0) << ReadFile(*proxy_ / "error.log");
    // Kept for teardown; the same -p and -c make the stop signal reach this instance through its
    // pid file.
    stopProxy_ = new std::string(start + " -s stop > /dev/null 2>&1");
    // Polls up to 100 times at 50 ms, about 5 seconds, until the proxy port accepts a connection.
    for (int i = 0; i < 100; ++i) {
      boost::asio::io_context io;
      tcp::socket probe(io);
      boost::system::error_code ec;
      probe.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port_)}, ec);
      if (!ec) return;
      ::usleep(50000);
    }
    FAIL() << "nginx did not come up: " << ReadFile(*proxy_ / "error.log");
  }
  // The proxy is stopped before the base teardown removes the folder that holds its pid file and
  // config.
  static void TearDownTestSuite() {
    if (stopProxy_) std::system(stopProxy_->c_str());
    delete stopProxy_;
    stopProxy_ = nullptr;
    delete proxy_;
    proxy_ = nullptr;
    RealServer::TearDownTestSuite();
  }

  // A URL that does not parse is recorded as a test failure, but the client is still built; caFile
  // is set only when the certificate should be trusted.
  static AdminClient Over(const std::string& url, bool trustTheCertificate, const std::string& key = kKey) {
    ServerAddress address;
    std::string error;
    EXPECT_TRUE(ParseServerAddress(url, address, error)) << url << ": " << error;
    ClientOptions options;
    options.adminKey = key;
    options.connectTimeout = std::chrono::seconds(10);
    options.readTimeout = std::chrono::seconds(30);
    if (trustTheCertificate) options.caFile = (*proxy_ / "cert.pem").string();
    return AdminClient(address, options);
  }
  static std::string Proxy(const char* host) { return "https://" + std::string(host) + ":" + std::to_string(port_) + "/"; }

  static fs::path* proxy_;
  static std::string* stopProxy_;
  static int port_;
};

fs::path* BehindTlsProxy::proxy_ = nullptr;
std::string* BehindTlsProxy::stopProxy_ = nullptr;
int BehindTlsProxy::port_ = 0;

TEST_F(BehindTlsProxy, OnlyATrustedCertificateForTheHostCarriesTheKey) {
  const struct {
    std::string url;
    bool trusted;
    std::string key;
    Failure failure;
  } cases[] = {
      {Proxy("localhost"), true, kKey, Failure::None},
      {Proxy("localhost"), true, "", Failure::AccessDenied},  // the proxy passes the server's own verdict
      {Proxy("localhost"), false, kKey, Failure::TlsFailed},  // a certificate no authority vouches for
      {Proxy("127.0.0.1"), true, kKey, Failure::TlsFailed},   // the certificate names another host
      {"https://localhost:" + std::to_string(server_->port()) + "/", true, kKey, Failure::TlsFailed},  // no TLS there
      {"http://localhost:" + std::to_string(port_) + "/", true, kKey, Failure::HttpStatus},  // plain http to TLS
  };
  for (const auto& c : cases) {
    const ActionReply r = Over(c.url, c.trusted, c.key).action("groups", "select");
    EXPECT_EQ(r.failure, c.failure) << c.url << " trusted=" << c.trusted << ": " << FailureName(r.failure) << " "
                                    << r.error;
    if (c.failure == Failure::None) {
      EXPECT_EQ(r.record.name, "groups");
    }
  }
}

TEST_F(BehindTlsProxy, UploadsAndListsCrossTheProxyWhole) {
  const AdminClient admin = Over(Proxy("localhost"), true);
  // 3 MiB of varied bytes; for example, i = 1 gives 131 >> 3 = 16, and i = 2 gives 32.
  std::string bytes(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  const Outcome up = admin.uploadFile("через прокси.bin", bytes);
  ASSERT_TRUE(up.ok()) << up.error;
  EXPECT_EQ(ReadFile(root() / "temporary" / "через прокси.bin"), bytes);
  const std::string name = "Класс через TLS 9В";
  const ActionReply added = admin.action("groups", "insert", -1, nlohmann::json::array({{{"name", name}}}).dump());
  ASSERT_TRUE(added.changed()) << added.error << " " << added.record.data;
  const ActionReply list = admin.action("groups", "select");
  ASSERT_TRUE(list.ok()) << list.error;
  EXPECT_NE(list.payload.find(name), std::string::npos) << list.payload;
}

// A packed base of three text questions in folder; its bytes and id.
std::string PackedBase(const fs::path& folder, const std::string& subject, std::int64_t& id) {
  TQuestionBase base;
  base.SetInfo(subject, "Тема", "pw", 0);
  for (int i = 1; i <= 3; ++i) {
    auto q = std::make_unique<TQuestion>();
    q->FQuestionType = "_Текст";
    q->SetQuestion("Вопрос " + std::to_string(i));
    q->FKey = "ответ";
    base.addQuestion(std::move(q));
  }
  id = base.Info().id;
  fs::create_directories(folder / std::to_string(id));
  const std::string jsc = (folder / (std::to_string(id) + ".jsc")).string();
  const std::string pack = (folder / (std::to_string(id) + ".packbase")).string();
  std::string bytes;
  // If saving, packing or reading back fails, the result is empty, and the caller asserts it is
  // not.
  if (!base.saveToFile(jsc) || !PackBase(jsc, pack) || !ReadWholeFile(pack, bytes)) return {};
  return bytes;
}

TEST_F(RealServer, BasesAndTestsComeBackOnlyAsFiles) {
  const AdminClient admin = Admin();
  std::int64_t idFile = 0;
  const std::string packed = PackedBase(root() / "work", "Скачивание", idFile);
  ASSERT_FALSE(packed.empty());
  const std::string id = std::to_string(idFile);
  // The backslash name stores the pack as temporary/<id>/<id>.packbase, the same name installBase
  // is given next.
  ASSERT_TRUE(admin.uploadFile(id + "\\" + id + ".packbase", packed).ok());
  ASSERT_TRUE(admin.installBase(id + "\\" + id + ".packbase").ok());

  const struct {
    std::string name;
    Failure failure;
  } bases[] = {{id + ".packbase", Failure::None},
               // A missing file is a 200 "ERROR" reply, never a file.
               {"0.packbase", Failure::ServerError},
               // No name: an empty reply.
               {"", Failure::BadReply}};
  for (const auto& c : bases) {
    // The sentinel shows that a failed getBase leaves its output untouched.
    std::string bytes = "untouched";
    const Outcome got = admin.getBase(c.name, bytes);
    EXPECT_EQ(got.failure, c.failure) << c.name << ": " << FailureName(got.failure) << " " << got.error;
    EXPECT_EQ(bytes, c.failure == Failure::None ? packed : std::string("untouched")) << c.name;
  }

  // A test with one rule on that base travels as a test file naming the base.
  std::int64_t testId = 0;
  TTest test;
  test.subject = "Тест для переноса";
  // 77001 is a marker value, checked after the round trip through the server.
  test.id_file = 77001;
  ASSERT_TRUE(newRowId(admin.action("tests", "insert", -1, test.ToJson()).record.data, testId));
  const ActionReply baseRows = admin.action("bases", "select");
  std::int64_t baseRow = -1;
  const auto rows = parseRows(baseRows.record.data);
  // Finds the bases row whose id_file is the uploaded base and takes its row id, which the rule
  // needs.
  for (int i = 0; i < rowCount(rows); ++i)
    if (rowValue(rows, i, "id_file") == id) baseRow = std::stoll(rowValue(rows, i, "id"));
  ASSERT_GT(baseRow, 0) << baseRows.payload;
  TRule rule;
  rule.id_test = static_cast<std::int32_t>(testId);
  rule.id_base = static_cast<std::int32_t>(baseRow);
  rule.quest_count = 2;
  rule.ball = 1;
  // The rules table has no id_file column: the base is named by its row.
  nlohmann::json change = rule.AsJson();
  // AsJson includes id_file, which the table lacks, so it is removed before the insert.
  change.erase("id_file");
  const ActionReply added =
      admin.action("test_rules", "insert", -1, nlohmann::json::array({change}).dump());
  ASSERT_TRUE(added.changed()) << added.error << added.record.data << added.payload;

  std::string testFile;
  ASSERT_TRUE(admin.getTest(testId, testFile).ok());
  std::istringstream in(testFile);
  TTest loaded;
  ASSERT_TRUE(loaded.LoadFromStream(in));
  ASSERT_EQ(loaded.Rules.size(), 1u);
  // In the downloaded test file the rule names its base by file id, not by row id.
  EXPECT_EQ(loaded.Rules[0].id_file, idFile);
  EXPECT_EQ(loaded.id_file, 77001);
  std::string none;
  // Test id 0 gives no reply record, an unknown id gives a server "ERROR", and neither fills the
  // output.
  EXPECT_EQ(admin.getTest(0, none).failure, Failure::BadReply);
  EXPECT_EQ(admin.getTest(testId + 1000, none).failure, Failure::ServerError);
  EXPECT_TRUE(none.empty());

  // Installed again as a new test, and refused when the file is missing.
  ASSERT_TRUE(admin.uploadFile("77001.dat", testFile).ok());
  // -1 installs the file as a new test rather than over an existing one.
  EXPECT_TRUE(admin.installTest("77001.dat", -1).ok());
  EXPECT_EQ(admin.installTest("нет.dat", -1).failure, Failure::ServerError);
  const ActionReply tests = admin.action("tests", "select");
  int copies = 0;
  const auto testRows = parseRows(tests.record.data);
  for (int i = 0; i < rowCount(testRows); ++i) copies += rowValue(testRows, i, "subject") == "Тест для переноса";
  // The inserted original plus the installed copy make two.
  EXPECT_EQ(copies, 2) << tests.payload;
}

}  // namespace
}  // namespace lumora::protocol
#endif
