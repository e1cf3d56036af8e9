// The update check's plain rules, and the fetch of a version file from a
// real server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/app/UpdateCheck.h"
#include "tests/server/TestServer.h"

using namespace lumora::test;

namespace {

TEST(UpdateCheck, CompareVersions) {
  struct Case {
    const char* fresh;
    const char* old;
    int result;
  };
  const Case cases[] = {
      {"1", "1", 0},          {"1.2.10", "1.2.10", 0}, {"2", "1", 1},         {"1", "2", -1},
      {"1.2.10", "1.2.9", 1}, {"1.2.9", "1.2.10", -1}, {"1.10", "1.9", 1},    {"10", "9", 1},
      {"1.0", "1", -1},       {"1", "1.0", -1},         {"1.0.1", "1", 1},     {"1", "1.0.1", -1},
      {"2.0", "1.9.9", 1},    {"1.x", "1.0", -1},       {"1.x", "0.9", 1},     {"", "1", -1},
      {"1", "", 1},           {"01", "1", -1},          {"1.2", "1.1.99", 1},  {"abc", "def", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.fresh, c.old), c.result) << c.fresh << " vs " << c.old;
}

TEST(UpdateCheck, SplitVersionFile) {
  struct Case {
    std::string text;
    std::string version;
    std::string address;
  };
  const Case cases[] = {
      {"1.2.10\r\nhttp://example.org/news.htm", "1.2.10", "http://example.org/news.htm"},
      {"1.2\nhttp://a/\r\n", "1.2\nhttp://a/", ""},  // the first CR LF wins over an earlier LF
      {"1.2\rhttp://a/", "1.2", "http://a/"},
      {"1.2\n\rhttp://a/", "1.2", "\rhttp://a/"},
      {"1.2\r\n", "1.2", ""},
      {"1.2 \r\n line one\r\nline two ", "1.2 ", " line one\r\nline two "},
      {"1.2", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string version = "stale", address = "stale";
    SplitVersionFile(c.text, version, address);
    EXPECT_EQ(version, c.version) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

TEST(UpdateCheck, DetectProxyFrom) {
  struct Case {
    const char* value;
    bool enabled;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"", false, "", 0},
      {"   ", false, "", 0},
      {"p:3128", true, "p", 3128},
      {"proxy.school.local", true, "proxy.school.local", 0},
      {"http=p1:8080;https=p2:8443", true, "p1", 8080},
      {"https=p2:8443;http=p1:8080", true, "p1", 8080},
      {"http=p1", true, "p1", 0},
      {"p:port", true, "p", 0},
      {"http://proxy:3128/", true, "proxy", 3128},
      {"http://user:secret@proxy:8080", true, "proxy", 8080},
      {"http://10.0.0.1:80/path", true, "10.0.0.1", 80},
      {"http://proxy", true, "proxy", 0},
  };
  for (const Case& c : cases) {
    bool enabled = !c.enabled;
    std::string host = "stale";
    int port = -1;
    DetectProxyFrom(c.value, enabled, host, port);
    EXPECT_EQ(enabled, c.enabled) << c.value;
    EXPECT_EQ(host, c.host) << c.value;
    EXPECT_EQ(port, c.port) << c.value;
  }
}

TEST(UpdateCheck, OnlyWebAddressesAreOffered) {
  EXPECT_TRUE(IsWebAddress("http://example.org/"));
  EXPECT_TRUE(IsWebAddress(" HTTPS://example.org/a\r\n"));
  EXPECT_FALSE(IsWebAddress("file:///etc/passwd"));
  EXPECT_FALSE(IsWebAddress("/usr/bin/xterm"));
  EXPECT_FALSE(IsWebAddress("http://"));
  EXPECT_FALSE(IsWebAddress(""));
}

TEST(UpdateCheck, Question) {
  EXPECT_EQ(UpdateQuestion("1", "1.2"),
            "Вышло обновление программы. Текущая версия: 1. Новая версия: 1.2. Желаете узнать больше?");
}

TEST(UpdateCheck, FetchesTheVersionFileAndReportsANewerOne) {
  TestServer server;
  server.root().writeFile("html/version.htm", "1.2.10\r\nhttp://example.org/news.htm");
  const std::string url = "127.0.0.1:" + std::to_string(server.port()) + "/version.htm";

  std::string error, address, version;
  ASSERT_TRUE(FetchVersionInfo({}, url, error, address, version)) << error;
  EXPECT_EQ(version, "1.2.10");
  EXPECT_EQ(address, "http://example.org/news.htm");

  TUpdateChecker checker;
  checker.CheckURL = "http://" + url;
  checker.OldVersion = "1";
  std::vector<UpdateNotice> notices;
  checker.onNewer = [&](const UpdateNotice& n) { notices.push_back(n); };
  checker.Execute();
  EXPECT_TRUE(checker.Passed);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].newVersion, "1.2.10");
  EXPECT_EQ(notices[0].oldVersion, "1");
  EXPECT_EQ(notices[0].downloadUrl, "http://example.org/news.htm");

  // Same version, or an address that is no web page: nothing to ask.
  checker.OldVersion = "1.2.10";
  checker.Execute();
  server.root().writeFile("html/version.htm", "9\r\nfile:///etc/passwd");
  checker.OldVersion = "1";
  checker.Execute();
  EXPECT_EQ(notices.size(), 1u);
}

TEST(UpdateCheck, FetchFailuresAreLoggedNotAsked) {
  int port = 0;
  {
    TestServer gone;
    port = gone.port();
  }
  TUpdateChecker checker;
  checker.CheckURL = "http://127.0.0.1:" + std::to_string(port) + "/version.htm";
  checker.OldVersion = "1";
  std::vector<std::string> logged;
  bool asked = false;
  checker.log = [&](const std::string& line) { logged.push_back(line); };
  checker.onNewer = [&](const UpdateNotice&) { asked = true; };
  checker.Execute();
  EXPECT_FALSE(checker.Passed);
  EXPECT_FALSE(checker.ErrorMessage.empty());
  EXPECT_FALSE(asked);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(checker.ErrorMessage), std::string::npos);

  std::string error, address, version;
  EXPECT_FALSE(FetchVersionInfo({}, "https://127.0.0.1/version.htm", error, address, version));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(FetchVersionInfo({}, "http://127.0.0.1:99999/", error, address, version));
}

TEST(UpdateCheck, SettingDecidesWhetherToCheck) {
  ::unsetenv("http_proxy");
  // Shared with the checking thread, which may outlive this test's frame.
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    bool asked = false;
  };
  auto seen = std::make_shared<Seen>();
  ServerContext ctx;
  ctx.log = [](const std::string&) {};
  EXPECT_FALSE(StartUpdateCheckFromSettings(ctx, "1", {}));
  ctx.settings.ini[kUpdateUrlSetting] = "   ";
  EXPECT_FALSE(StartUpdateCheckFromSettings(ctx, "1", {}));

  TestServer server;
  server.root().writeFile("html/version.htm", "2\r\nhttp://example.org/");
  ctx.settings.ini[kUpdateUrlSetting] = "http://127.0.0.1:" + std::to_string(server.port()) + "/version.htm";
  ASSERT_TRUE(StartUpdateCheckFromSettings(ctx, "1", [seen](const UpdateNotice& n) {
    std::lock_guard lock(seen->m);
    seen->asked = n.newVersion == "2";
    seen->cv.notify_all();
  }));
  std::unique_lock lock(seen->m);
  // The check runs on its own thread; wait for its report, bounded.
  EXPECT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen->asked; }));
}

}  // namespace
