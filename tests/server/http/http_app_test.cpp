// The headless application: configuration, single instance, start and
// finish with the store and the expiry ticker, and the kvxServer program.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "server/access/AdminAccess.h"
#include "server/access/IniFile.h"
#include "server/store/SchemaUpgrade.h"
#include "server/app/NetworkAddresses.h"
#include "server/app/ServerApp.h"
#include "server/endpoints/EndpointTable.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"

using lumora::test::HttpClient;
using lumora::test::Response;
using lumora::test::TempRoot;

namespace {

// A Database whose Connect records the path it was given and fails with the text passed at
// construction, or succeeds when that text is empty; Disconnect only counts calls, selects answer
// with no rows, writes report failure and Transaction just returns what the work returns.
class FakeDatabase : public Database {
 public:
  // Kept outside the fake and shared by reference, so the test can still read it after the app has
  // destroyed its database object.
  struct Log {
    std::string connectedTo;
    int disconnects = 0;
  };
  FakeDatabase(Log& log, std::string failure) : log_(log), failure_(std::move(failure)) {}

  bool Connect(const std::string& path, std::string& error) override {
    log_.connectedTo = path;
    // The error is overwritten even on success, so a successful Connect leaves it empty.
    error = failure_;
    return failure_.empty();
  }
  void Disconnect() override { ++log_.disconnects; }
  // The comma operator stores "[]" in the answer and then returns true.
  bool SelectSQL(const std::string&, const SqlParams&, std::string& a) override { return a = "[]", true; }
  Rows SelectRows(const std::string&, const SqlParams&) override {
    Rows rows;
    rows.ok = true;
    return rows;
  }
  bool InsertSQL(const std::string&, const SqlParams&, std::string&) override { return false; }
  bool ExecSQL(const std::string&, const SqlParams&, std::string&) override { return false; }
  bool justExecSQL(const std::string&) override { return false; }
  bool ReadOnlySelect(const std::string&, std::string&) override { return false; }
  bool Transaction(const std::function<bool()>& work) override { return work(); }

 private:
  // A reference: the Log must outlive this object, which is why each test declares it before its
  // ServerApp.
  Log& log_;
  std::string failure_;
};

// Port 0 is also what the kvxServer tests pass as --port 0 before reading the bound port back;
// ReadsPortFile passes -1, the value ParseCommandLine gives when no --port was named, which leaves
// the port to bin/port.txt.
ServerAppOptions OptionsFor(const TempRoot& root, int port = 0) {
  ServerAppOptions o;
  o.rootDir = root.path().string();
  o.portOverride = port;
  return o;
}

}  // namespace

// With no port.txt the port is 80; blanks, CR LF and a UTF-8 byte order mark around the number are
// ignored; an override other than -1 wins over the file; text, an empty file, 70000 (above 65535)
// and two numbers fail configure with an error message.
TEST(ServerApp, ReadsPortFile) {
  struct Case {
    const char* file;  // null: no port.txt
    int portOverride;
    bool ok;
    int port;
  } cases[] = {
      {nullptr, -1, true, 80},       {" 8080 \r\n", -1, true, 8080}, {"\xEF\xBB\xBF" "81\n", -1, true, 81},
      {"8080", 9000, true, 9000},    {"abc", -1, false, 0},          {"", -1, false, 0},
      {"70000", -1, false, 0},       {"80 81", -1, false, 0},
  };
  for (const auto& c : cases) {
    // A fresh root for each case, so no port.txt is left over from the case before.
    TempRoot root;
    if (c.file) root.writeFile("bin/port.txt", c.file);
    ServerApp app;
    std::string error;
    // The file's text, or "none", tells which case failed.
    EXPECT_EQ(app.configure(OptionsFor(root, c.portOverride), error), c.ok) << (c.file ? c.file : "none");
    if (c.ok) {
      EXPECT_EQ(app.context().settings.port, c.port);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(ServerApp, ReadsServerIni) {
  // Keys before any section stand alone and keys in a section become "section/key"; blanks and CR
  // are trimmed, lines starting with ; or # are skipped, a repeated key keeps its last value and a
  // line without '=' is dropped, which leaves 3 entries.
  auto values = ParseIni("top=1\n[server]\n workers = 3 \r\n; note\n#note\n[db]\nbusy=5\nbusy=6\nnoequals\n");
  EXPECT_EQ(values["top"], "1");
  EXPECT_EQ(values["server/workers"], "3");
  EXPECT_EQ(values["db/busy"], "6");
  EXPECT_EQ(values.size(), 3u);

  // workers is read from [server] or from the top level; without it the count is 128, and a
  // non-number or 0 makes configure fail.
  struct Case {
    const char* ini;
    bool ok;
    int workers;
  } cases[] = {
      {"[server]\nworkers=3\n", true, 3}, {"workers=5\n", true, 5}, {"[other]\nx=1\n", true, 128},
      {"[server]\nworkers=x\n", false, 0}, {"[server]\nworkers=0\n", false, 0},
  };
  for (const auto& c : cases) {
    TempRoot root;
    root.writeFile("bin/server.ini", c.ini);
    ServerApp app;
    std::string error;
    EXPECT_EQ(app.configure(OptionsFor(root), error), c.ok) << c.ini;
    if (c.ok) {
      EXPECT_EQ(app.context().settings.workerThreads, c.workers) << c.ini;
    }
  }
}

// "log" counts only as the first argument; --root and --port each take the next argument; a
// missing or non-numeric port and an unknown flag fail the parse; without them the root stays
// empty and the port -1.
TEST(ServerApp, ParsesCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok, headless, log;
    std::string root;
    int port;
  } cases[] = {
      {{}, true, false, false, "", -1},
      {{"log", "--headless"}, true, true, true, "", -1},
      {{"--headless", "log"}, false, false, false, "", -1},  // "log" only as the first argument
      {{"--root", "/srv/kvx", "--port", "8080"}, true, false, false, "/srv/kvx", 8080},
      {{"--port"}, false, false, false, "", -1},
      {{"--port", "x"}, false, false, false, "", -1},
      {{"--bogus"}, false, false, false, "", -1},
  };
  for (const auto& c : cases) {
    CommandLine cmd;
    std::string error;
    // ASSERT, so a failed parse never goes on to read fields it did not fill; the argument count
    // marks the case.
    ASSERT_EQ(ParseCommandLine(c.args, cmd, error), c.ok) << c.args.size();
    if (!c.ok) continue;
    EXPECT_EQ(cmd.headless, c.headless);
    EXPECT_EQ(cmd.options.writeLogFile, c.log);
    EXPECT_EQ(cmd.options.rootDir, c.root);
    EXPECT_EQ(cmd.options.portOverride, c.port);
  }
}

// The ini's listen list is split at commas with blanks trimmed; --listen replaces that list, may
// repeat and may hold commas; host names and an octet of 300 are refused; connections_per_address
// is 64 by default, 0 is accepted and a negative number or text fails.
TEST(ServerApp, ReadsWhereToListen) {
  struct Case {
    std::vector<std::string> args;  // command line
    const char* ini;
    bool ok;
    std::vector<std::string> listen;
    int perAddress;
  } cases[] = {
      {{}, "", true, {}, 64},
      {{}, "[server]\nlisten=192.168.1.5, ::1\nconnections_per_address=0\n", true, {"192.168.1.5", "::1"}, 0},
      {{"--listen", "10.0.0.2"}, "[server]\nlisten=192.168.1.5\n", true, {"10.0.0.2"}, 64},
      {{"--listen", "10.0.0.2,10.0.0.3", "--listen", "0.0.0.0"}, "", true, {"10.0.0.2", "10.0.0.3", "0.0.0.0"}, 64},
      {{}, "[server]\nlisten=school.local\n", false, {}, 0},
      {{"--listen", "10.0.0.300"}, "", false, {}, 0},
      {{}, "[server]\nconnections_per_address=-1\n", false, {}, 0},
      {{}, "[server]\nconnections_per_address=many\n", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    TempRoot root;
    root.writeFile("bin/server.ini", c.ini);
    CommandLine cmd;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, cmd, error)) << error;
    // The root is set after parsing, so the options that reach configure are the command line's
    // own, pointed at the temporary root.
    cmd.options.rootDir = root.path().string();
    ServerApp app;
    EXPECT_EQ(app.configure(cmd.options, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(app.context().settings.listen, c.listen);
    EXPECT_EQ(app.context().settings.connectionsPerAddress, c.perAddress);
  }
  CommandLine cmd;
  std::string error;
  // --listen with no address after it fails the parse.
  EXPECT_FALSE(ParseCommandLine({"--listen"}, cmd, error));
}

TEST(ServerApp, ListensOnTheAddressesGivenAndNamesThem) {
  TempRoot root;
  root.writeFile("html/index.html", "home");
  root.writeFile("bin/server.ini", "[server]\nlisten=127.0.0.1\n");
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error)) << error;
  RegisterEndpoints(app.router(), app.context());
  std::vector<std::string> lines;
  // Set before startAndLog, so the lines written at start are captured.
  app.context().log = [&lines](const std::string& l) { lines.push_back(l); };
  ASSERT_TRUE(app.startAndLog());
  const int port = app.boundPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(app.pupilAddresses(), std::vector<std::string>{url});
  // The log shows the address pupils type, with its port.
  bool shown = false;
  for (const auto& l : lines) shown = shown || l == url;
  EXPECT_TRUE(shown);
  EXPECT_EQ(HttpClient(port).request("GET", "/").body, "home");
  const Response addresses = HttpClient(port).request("GET", "/addresses.jsn");
  // Both sides are parsed, so the JSON values are compared and not their spacing or key order.
  EXPECT_EQ(nlohmann::json::parse(addresses.body),
            nlohmann::json::parse("{\"port\":" + std::to_string(port) + ",\"addresses\":[\"" + url + "\"]}"));
  app.finish();
}

TEST(NetworkAddresses, NameWhatPupilsType) {
  const std::vector<std::string> machine = {"192.168.1.5", "10.0.0.7"};
  struct Case {
    std::vector<std::string> listen;
    std::vector<std::string> machine;
    std::vector<std::string> urls;
  } cases[] = {
      {{}, machine, {"http://192.168.1.5:8080/", "http://10.0.0.7:8080/"}},
      {{"0.0.0.0"}, machine, {"http://192.168.1.5:8080/", "http://10.0.0.7:8080/"}},
      {{"10.0.0.7"}, machine, {"http://10.0.0.7:8080/"}},
      {{"fd00::5", "10.0.0.7"}, machine, {"http://[fd00::5]:8080/", "http://10.0.0.7:8080/"}},
      // A machine without a network still shows where it answers.
      {{}, {}, {"http://127.0.0.1:8080/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PupilAddresses(8080, c.listen, c.machine), c.urls);
}

TEST(ServerApp, CountsConnectionsPerClientButNotTheServersOwnMachine) {
  // The second argument marks loopback: such peers get the empty key, while an IPv4 client is
  // keyed by its full address.
  EXPECT_EQ(ConnectionKey("127.0.0.1", true), "");
  EXPECT_EQ(ConnectionKey("::1", true), "");
  EXPECT_EQ(ConnectionKey("192.168.1.5", false), "192.168.1.5");
  EXPECT_NE(ConnectionKey("192.168.1.5", false), ConnectionKey("192.168.1.6", false));
  // One machine may take any address of its IPv6 network.
  EXPECT_EQ(ConnectionKey("2001:db8:0:7::1", false), ConnectionKey("2001:db8:0:7:dead:beef:0:2", false));
  EXPECT_NE(ConnectionKey("2001:db8:0:7::1", false), ConnectionKey("2001:db8:0:8::1", false));
}

TEST(ServerApp, RaisesTheOpenFileLimitAndSaysSo) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The limit is first lowered to 256 so that raising it can be seen; with a hard limit of 256 or
  // less there is nothing to lower.
  if (limit.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower";
  rlimit lowered = limit;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  TempRoot root;
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error));
  std::vector<std::string> lines;
  app.context().log = [&lines](const std::string& l) { lines.push_back(l); };
  EXPECT_TRUE(app.startAndLog());
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  // startAndLog raises the soft limit to the hard limit and logs old and new values, for example
  // 256 -> 1048576.
  EXPECT_EQ(now.rlim_cur, limit.rlim_max);
  bool logged = false;
  for (const auto& l : lines)
    logged = logged || l.find("Предел открытых файлов: 256 -> " + std::to_string(limit.rlim_max)) != std::string::npos;
  EXPECT_TRUE(logged);
  app.finish();
}

TEST(ServerApp, EmptiesTheTemporaryFolderAtStart) {
  TempRoot root;
  // prepareFolders copies this file when no database exists, so it has to be there.
  root.writeFile("bin/empty.dbs", "EMPTY");
  root.writeFile("temporary/left.jsc", "upload of a run that crashed");
  root.writeFile("temporary/sub/part.bin", "x");
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error));
  // Files and subfolders in temporary are removed while the folder itself stays.
  app.prepareFolders();
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "temporary"));
  EXPECT_TRUE(std::filesystem::is_empty(root.path() / "temporary"));
}

TEST(ServerApp, RefusesAKeylessUploadBeforeItsBody) {
  TempRoot root;
  // Loopback is not trusted here, so the test client on loopback is judged by its key alone and
  // has none.
  root.writeFile("bin/server.ini", "[admin]\ntrust_loopback=0\n");
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error));
  RegisterEndpoints(app.router(), app.context());
  ASSERT_TRUE(app.startAndLog());
  HttpClient client(app.boundPort());
  // A 60 MB body announced, not sent: the refusal comes at once, without
  // "100 Continue", and the connection ends.
  client.sendRaw("POST /uploadfile.cmd HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                 "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 60000000\r\n\r\n");
  // The 403 is read without sending any of the announced 60 MB.
  const Response r = client.readResponse();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "ERROR - access denied");
  EXPECT_TRUE(client.closedByPeer());
  app.finish();
}

TEST(ServerApp, PreparesDatabaseFileOnce) {
  TempRoot root;
  // temporary is removed so the test shows that prepareFolders creates it.
  std::filesystem::remove_all(root.path() / "temporary");
  root.writeFile("bin/empty.dbs", "EMPTY");
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error));
  app.prepareFolders();
  std::string copied;
  ASSERT_TRUE(lumora::ReadWholeFile(app.dbFileName(), copied));
  EXPECT_EQ(copied, "EMPTY");
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "temporary"));

  // Writing bin/database.dbs and preparing again reads back USED: an existing database is not
  // overwritten from empty.dbs.
  root.writeFile("bin/database.dbs", "USED");
  app.prepareFolders();
  ASSERT_TRUE(lumora::ReadWholeFile(app.dbFileName(), copied));
  EXPECT_EQ(copied, "USED");
}

TEST(ServerApp, SecondInstanceIsRefused) {
  TempRoot root;
  std::string error;
  // Held through a pointer so the first instance can be destroyed in the middle of the test.
  auto first = std::make_unique<ServerApp>();
  ASSERT_TRUE(first->configure(OptionsFor(root), error));
  ASSERT_TRUE(first->acquireInstanceLock());
  ServerApp second;
  ASSERT_TRUE(second.configure(OptionsFor(root), error));
  EXPECT_FALSE(second.acquireInstanceLock());
  // Destroying the first app releases its lock, and the second instance can then take it.
  first.reset();
  EXPECT_TRUE(second.acquireInstanceLock());
}

TEST(ServerApp, StartsServesAndFinishes) {
  TempRoot root;
  root.writeFile("html/index.html", "home");
  FakeDatabase::Log dbLog;
  std::vector<std::string> lines;
  std::vector<Database*> upgraded;

  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error));
  app.context().log = [&lines](const std::string& l) { lines.push_back(l); };
  // Every database object the app creates reports into the same dbLog.
  app.setDatabaseFactory([&dbLog] { return std::make_unique<FakeDatabase>(dbLog, ""); });
  app.setSchemaUpgrade([&upgraded](Database& db) {
    upgraded.push_back(&db);
    return true;
  });
  // The endpoint is keyed with a backslash and .jsn, yet it answers the request for /hasdb below.
  app.addEndpoint("\\hasdb.jsn", [](ServerContext& ctx, const HttpRequest&, HttpReply& r) {
    r.setText(ctx.db ? "yes" : "no");
  });

  ASSERT_TRUE(app.startAndLog());
  EXPECT_TRUE(app.started());
  // Start connects the store to the app's own database file and runs the schema upgrade exactly
  // once, on the object that became ctx.db.
  EXPECT_EQ(dbLog.connectedTo, app.dbFileName());
  ASSERT_EQ(upgraded.size(), 1u);
  EXPECT_EQ(upgraded[0], app.context().db);

  ASSERT_GE(lines.size(), 8u);
  EXPECT_TRUE(lumora::EndsWith(lines[0], " Сервер запущен"));
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], ">> Адрес веб сервера:");
  EXPECT_EQ(lines[3], "http://" + LocalHostName() + ":" + std::to_string(app.boundPort()) + "/");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], ">> активные сетевые адреса:");
  EXPECT_EQ(lines[7], "");

  HttpClient client(app.boundPort());
  EXPECT_EQ(client.request("GET", "/hasdb").body, "yes");
  EXPECT_EQ(client.request("GET", "/").body, "home");

  // Stopping disconnects the store once and clears ctx.db; the finish after it finds nothing more
  // to disconnect.
  app.stopAndLog();
  EXPECT_FALSE(app.started());
  EXPECT_EQ(app.context().db, nullptr);
  EXPECT_EQ(dbLog.disconnects, 1);
  EXPECT_TRUE(lumora::EndsWith(lines.back(), " Сервер остановлен"));
  app.finish();  // nothing left to release
  EXPECT_EQ(dbLog.disconnects, 1);
}

TEST(ServerApp, ReportsListenerAndStoreFailuresTogether) {
  namespace net = boost::asio;
  net::io_context ioc;
  // Port 0 lets the system pick a free port, and the acceptor keeps it taken so the app's listener
  // fails on it.
  net::ip::tcp::acceptor blocker(ioc, {net::ip::tcp::v4(), 0});
  const int busyPort = blocker.local_endpoint().port();

  TempRoot root;
  FakeDatabase::Log dbLog;
  const std::string dbError = "Ошибка открытия базы данных \"x\"!\r\nengine says no";
  std::atomic<int> ticks{0};
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root, busyPort), error));
  app.setDatabaseFactory([&] { return std::make_unique<FakeDatabase>(dbLog, dbError); });
  app.setExpiryHook([&ticks](ServerContext&) { ++ticks; });
  // A 1 ms interval would produce ticks even in a short run, had the ticker been started.
  app.setTickInterval(std::chrono::milliseconds(1));

  EXPECT_FALSE(app.start(error));
  // The listener's error comes first, then CR LF, then the store's error unchanged.
  EXPECT_EQ(error, "Ошибка запуска вебсервиса на порту " + std::to_string(busyPort) + "\r\n" + dbError);
  EXPECT_FALSE(app.started());
  EXPECT_EQ(app.context().db, nullptr);
  app.finish();
  EXPECT_EQ(ticks, 0);  // the ticker runs only with the listener
}

// A start whose store failed keeps its listener; pressing start again once
// the store is back must not report the running listener as a failure.
TEST(ServerApp, RestartAfterStoreFailureReportsOnlyRealFailures) {
  TempRoot root;
  FakeDatabase::Log dbLog;
  std::string failure = "Ошибка открытия базы данных \"x\"!\r\nlocked";
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error));
  // The factory reads failure by reference, so clearing it before the second start makes the next
  // Connect succeed.
  app.setDatabaseFactory([&] { return std::make_unique<FakeDatabase>(dbLog, failure); });

  EXPECT_FALSE(app.start(error));
  // Only the store's error: the listener did start, and stays running.
  EXPECT_EQ(error, failure);
  EXPECT_FALSE(app.started());

  failure.clear();
  // The second start finds the listener already up and reports nothing for it.
  EXPECT_TRUE(app.start(error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_TRUE(app.started());
  EXPECT_NE(app.context().db, nullptr);
  app.finish();
}

TEST(ServerApp, ExpiryTickerNeverOverlapsAndSurvivesExceptions) {
  TempRoot root;
  std::mutex m;
  std::condition_variable cv;
  int runs = 0;
  std::atomic<bool> inside{false};
  bool overlapped = false;
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error));
  // Each run sleeps 2 ms against a 1 ms interval, so concurrent runs would show up as overlaps.
  app.setTickInterval(std::chrono::milliseconds(1));
  app.setExpiryHook([&](ServerContext& ctx) {
    // exchange returns the previous value; true means another run was still inside the hook.
    if (inside.exchange(true)) overlapped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inside = false;
    // The run number is taken under the lock, so only the first run throws, whatever other runs
    // do.
    int n;
    {
      std::lock_guard lock(m);
      n = ++runs;
    }
    cv.notify_all();
    if (n == 1) throw std::runtime_error("expiry failed");
    EXPECT_FALSE(ctx.rootDir.empty());
  });
  ASSERT_TRUE(app.start(error)) << error;
  {
    std::unique_lock lock(m);
    // Three runs after a throwing first run show that the ticker goes on after an exception; 20 s
    // is only an upper bound.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return runs >= 3; }));
  }
  app.finish();
  EXPECT_FALSE(overlapped);
}

#ifdef LUMORA_KVXSERVER
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include "tests/server/ServerBanner.h"

namespace {

using lumora::test::BannerPort;

// A spawned server process and the read end of the pipe carrying its output.
struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output and error together
};

// The child points standard output and error at the pipe, closes both pipe ends it inherited and
// execs the program; 127 is its exit code if exec fails.
Child Spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    // argv starts with the program path and must end with a null pointer for execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(LUMORA_KVXSERVER));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(LUMORA_KVXSERVER, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

// Reads until text appears, the stream ends or 30 s pass without output.
bool ReadUntil(int fd, const std::string& text, std::string& seen) {
  // seen is checked before reading, and it keeps what earlier calls read, so text that already
  // arrived is found at once.
  while (seen.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // 30000 ms without data, or a poll error, gives up.
    if (::poll(&p, 1, 30000) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // 0 means the child closed its output.
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// The child's exit code, or -1 when it ended by a signal.
int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ServerProgram, HeadlessServesRefusesSecondCopyAndStopsOnSignal) {
  TempRoot root;
  root.writeFile("html/index.html", "home");
  // The new installation's database; an empty file would be refused.
  std::filesystem::copy_file(std::string(LUMORA_BINARY_DIR) + "/bin/empty.dbs", root.path() / "bin" / "empty.dbs");
  // --port 0 makes the server pick a free port, which the test reads from its banner.
  const std::vector<std::string> args = {"--headless", "--root", root.path().string(), "--port", "0"};
  Child server = Spawn(args);
  std::string out;
  ASSERT_TRUE(ReadUntil(server.out, ">> активные сетевые адреса:", out)) << out;
  const int port = BannerPort(out);
  ASSERT_GT(port, 0) << out;
  EXPECT_NE(out.find(" Сервер запущен"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "temporary"));
  EXPECT_EQ(HttpClient(port).request("GET", "/").body, "home");

  Child second = Spawn(args);
  std::string secondOut;
  // Only the first line is waited for; what counts is the exit code and the message.
  ReadUntil(second.out, "\n", secondOut);
  EXPECT_EQ(WaitExit(second.pid), 1);
  EXPECT_NE(secondOut.find("В памяти обнаружен запущенный сервер тестирования, запуск второй копии не возможен"),
            std::string::npos);
  ::close(second.out);

  ::kill(server.pid, SIGTERM);
  // out is extended, so the banner read earlier stays in it.
  EXPECT_TRUE(ReadUntil(server.out, " Сервер остановлен", out)) << out;
  EXPECT_EQ(WaitExit(server.pid), 0);
  ::close(server.out);
  // A stop by SIGTERM removes the temporary folder that the start created.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "temporary"));
}
// Without a window a store that cannot be opened must not take the server
// down: pupils' browsers get the same error replies as with the window.
TEST(ServerProgram, HeadlessWithABrokenStoreKeepsAnswering) {
  TempRoot root;
  root.writeFile("html/index.html", "home");
  // A directory where the database file should be cannot be opened as a database.
  std::filesystem::create_directories(root.path() / "bin" / "database.dbs");  // cannot be opened
  Child server = Spawn({"--headless", "--root", root.path().string(), "--port", "0"});
  std::string out;
  // The store's error comes first, then where the listener answers.
  ASSERT_TRUE(ReadUntil(server.out, "\n", out)) << out;
  // The first line must not already be the start message: the store's error comes before it.
  EXPECT_EQ(out.find(" Сервер запущен"), std::string::npos) << out;
  ASSERT_TRUE(ReadUntil(server.out, ">> активные сетевые адреса:", out)) << out;
  const int port = BannerPort(out);
  ASSERT_GT(port, 0) << out;
  // Poll briefly: the store's error may be logged just before the program
  // would have ended.
  ::usleep(300 * 1000);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running.
  ASSERT_EQ(::waitpid(server.pid, &status, WNOHANG), 0) << "the server ended: " << out;
  EXPECT_EQ(HttpClient(port).request("GET", "/").body, "home");
  // What the window's server answers without its store.
  EXPECT_EQ(HttpClient(port).request("GET", "/getgroups.jsn").body, "ERROR - params parse error");
  // Requests that need the store get error texts, while static files are still served.
  EXPECT_EQ(HttpClient(port).request("GET", "/gettest.jsn?id_user=1&id_test=1&pass=&prepare=0").body,
            "MSG Ошибка обработки соединения");
  ::kill(server.pid, SIGTERM);
  // Stopped by SIGTERM this server exits with 1, not 0 as in the test with a working store.
  EXPECT_EQ(WaitExit(server.pid), 1);
  ::close(server.out);
}

// The operator's tools: the key is read from standard input and only its
// digest is kept; the base check reports a missing document and repairs it.
TEST(ServerProgram, SetAdminKeyKeepsOnlyADigestThatLetsTheKeyIn) {
  TempRoot root;
  const std::string key = "Учитель-2026!";
  root.writeFile("key.txt", key + "\n");
  // The key reaches the program through standard input from a file, and its output is discarded.
  const std::string cmd = std::string(LUMORA_KVXSERVER) + " --set-admin-key --root " +
                          root.path().string() + " < " + (root.path() / "key.txt").string() +
                          " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string ini;
  ASSERT_TRUE(lumora::ReadWholeFile((root.path() / "bin" / "server.ini").string(), ini));
  EXPECT_EQ(ini.find(key), std::string::npos) << "the key itself must never be stored";
  EXPECT_NE(ini.find("key_hash="), std::string::npos) << ini;

  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error)) << error;
  auto& ctx = app.context();
  // Set after configure, so the loopback rule cannot let a request in and only the key decides.
  ctx.settings.ini["admin/trust_loopback"] = "0";  // judge the key alone
  const struct {
    const char* header;
    bool allowed;
  } cases[] = {{"", false}, {"wrong-key-123", false}, {"Учитель-2026!", true}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.remoteAddress = "192.0.2.7";
    // For the empty case no key header is sent at all.
    if (*c.header) request.headers.emplace_back("x-lumora-key", c.header);
    EXPECT_EQ(AdminAllowed(ctx, request), c.allowed) << c.header;
  }
}

// A key set by `kvxServer --set-admin-key` while a server runs reaches that
// server within seconds, without a restart.
TEST(ServerProgram, ARunningServerTakesAKeySetMeanwhile) {
  TempRoot root;
  const auto setKey = [&root](const std::string& key) {
    root.writeFile("key.txt", key + "\n");
    const std::string cmd = std::string(LUMORA_KVXSERVER) + " --set-admin-key --root " + root.path().string() +
                            " < " + (root.path() / "key.txt").string() + " > /dev/null";
    // std::system's status, which is 0 when the program exited with 0.
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(setKey("Первый-ключ-1"), 0);
  ServerApp app;
  std::string error;
  ASSERT_TRUE(app.configure(OptionsFor(root), error)) << error;
  auto& ctx = app.context();
  ctx.settings.ini["admin/trust_loopback"] = "0";
  int address = 0;
  // Each try from its own address, so that the wrong ones never wait.
  const auto allowed = [&](const char* key) {
    HttpRequest request;
    request.remoteAddress = "192.0.2." + std::to_string(++address);
    request.headers.emplace_back("x-lumora-key", key);
    return AdminAllowed(ctx, request);
  };
  ASSERT_TRUE(allowed("Первый-ключ-1"));

  ASSERT_EQ(setKey("Второй-ключ-2"), 0);
  // Tries every 100 ms for up to 15 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    taken = allowed("Второй-ключ-2");
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(taken) << "the new key was not taken within 15 s";
  // Once the new key is taken, the old one is refused.
  EXPECT_FALSE(allowed("Первый-ключ-1"));
}

// An empty file, or one that is no database, is reported at start as a
// broken database: the server does not claim to have started.
TEST(ServerApp, AnEmptyOrCorruptDatabaseFailsTheStart) {
  // A real catalogue is built in a separate root and read into memory; that root is removed at the
  // end of the block.
  std::string good;
  {
    TempRoot made;
    lumora::test::makeSqliteCatalogue(made.path() / "made.dbs");
    ASSERT_TRUE(lumora::ReadWholeFile((made.path() / "made.dbs").string(), good));
  }
  const struct {
    const char* name;
    std::string bytes;
    bool starts;
    const char* reason;
  } cases[] = {
      {"empty file", "", false, "Файл не содержит таблиц базы данных тестирования"},
      {"not a database", std::string(4096, 'x'), false, "file is not a database"},
      {"a database with the tables", good, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.writeFile("bin/database.dbs", c.bytes);
    ServerApp app;
    std::string error;
    ASSERT_TRUE(app.configure(OptionsFor(root), error)) << error;
    // The real SQLite database and schema upgrade, so that the file's actual bytes are judged.
    app.setDatabaseFactory([] { return CreateSqliteDatabase(); });
    app.setSchemaUpgrade([](Database& db) { return UpgradeSchema(db); });
    EXPECT_EQ(app.start(error), c.starts) << error;
    EXPECT_EQ(app.context().db != nullptr, c.starts);
    if (!c.starts) {
      // rfind with position 0 checks that the error starts with the file name's message, for
      // example the quoted path of bin/database.dbs.
      EXPECT_EQ(error.rfind("Ошибка открытия базы данных \"" + app.dbFileName() + "\"!\r\n", 0), 0u) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    app.finish();
  }
}

TEST(ServerProgram, CheckBasesReportsAMissingDocumentAndRepairs) {
  TempRoot root;
  std::filesystem::copy_file(std::string(LUMORA_BINARY_DIR) + "/bin/empty.dbs",
                             root.path() / "bin" / "database.dbs");
  {
    auto db = CreateSqliteDatabase();
    std::string error, answer;
    ASSERT_TRUE(db->Connect((root.path() / "bin" / "database.dbs").string(), error)) << error;
    // A row in bases with no document behind it, which the check below reports.
    ASSERT_TRUE(db->InsertSQL("INSERT INTO bases(id_file, subject, theme, author, quest_count, version, "
                              "status) VALUES('4200000000000001', 'Физика', 'Оптика', '', 3, 1, 0)",
                              {}, answer))
        << answer;
    db->Disconnect();
  }
  const std::string base = std::string(LUMORA_KVXSERVER) + " --check-bases --root " + root.path().string();
  const auto run = [](const std::string& cmd) {
    // Output is discarded; the lambda returns the program's exit code, or -1 when it did not exit
    // normally.
    const int status = std::system((cmd + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(base), 1);  // one fault found, nothing changed
  // --repair removes the broken base and exits with 0.
  EXPECT_EQ(run(base + " --repair"), 0);
  EXPECT_EQ(run(base), 0);  // the broken base is gone

  auto db = CreateSqliteDatabase();
  std::string error, answer;
  ASSERT_TRUE(db->Connect((root.path() / "bin" / "database.dbs").string(), error)) << error;
  ASSERT_TRUE(db->SelectSQL("SELECT id FROM bases", {}, answer));
  // "[]" is an empty result: the repair deleted the row.
  EXPECT_EQ(answer, "[]");
  db->Disconnect();
}
#endif
