#pragma once
// The update check: once, in the background, the server fetches a small
// version file (first line the published version, the rest the address of
// a page about it) and, when the published version is newer, lets the
// window ask the operator whether to open that page. Nothing is downloaded
// or installed. The version file's address is the server.ini setting
// "update/url"; empty (the default) means no check.
#include <functional>
#include <string>
#include <string_view>

#include "server/ServerContext.h"

inline constexpr const char* kUpdateUrlSetting = "update/url";

struct TProxySettings {
  std::string ProxyHost;
  int ProxyPort = 0;
  std::string ProxyUsername;  // never filled by DetectProxy
  std::string ProxyPassword;  // never filled by DetectProxy
  bool ProxyEnabled = false;
};

// The proxy of an http_proxy value ("http://host:3128/", "host:3128", or a
// list "http=host:3128;https=other:8443"); enabled when the value is not
// empty. Port 0 when none is given or it is not a number.
void DetectProxyFrom(std::string_view value, bool& enabled, std::string& host, int& port);
// The same from the environment variable http_proxy.
void DetectProxy(bool& enabled, std::string& host, int& port);

// Version file: the text before the first line break (CR LF, else LF, else
// CR) is the version, everything after it, untrimmed, the address. Without
// a line break both are empty.
void SplitVersionFile(std::string_view text, std::string& version, std::string& address);

// 1 when newVersion is newer than oldVersion, 0 when the texts are equal,
// -1 otherwise (also for numerically equal texts such as "1.0" and "1").
int CompareVersions(std::string_view newVersion, std::string_view oldVersion);

// HTTP GET of url (plain http; "http://" is put in front when missing)
// through the proxy when enabled, 10 s each for connecting and reading.
// False with error set on any failure, an error status included.
bool FetchVersionInfo(const TProxySettings& proxy, const std::string& url, std::string& error,
                      std::string& address, std::string& version);

// Only web pages are offered to the operator's browser.
bool IsWebAddress(std::string_view address);

// The question the window asks about a newer version.
std::string UpdateQuestion(const std::string& oldVersion, const std::string& newVersion);

struct UpdateNotice {
  std::string oldVersion;
  std::string newVersion;
  std::string downloadUrl;  // trimmed, http or https
};
// Called on the checking thread; the window passes it on to its own thread
// to ask UpdateQuestion and, on Yes, opens downloadUrl.
using UpdateCallback = std::function<void(const UpdateNotice&)>;
using LogFunction = std::function<void(const std::string&)>;

class TUpdateChecker {
 public:
  TProxySettings ProxySettings;
  std::string CheckURL;
  std::string OldVersion;
  bool Passed = false;
  std::string ErrorMessage;
  std::string NewVersion;
  std::string DownloadURL;

  LogFunction log;         // may be empty
  UpdateCallback onNewer;  // may be empty

  // The thread body: fetch, then report a newer version through onNewer.
  void Execute();
};

// Detects the proxy and runs a TUpdateChecker on a detached thread; returns
// at once. log and onNewer are copied into the thread and must stay callable
// until it ends (at most about 30 s).
void StartUpdateCheck(const std::string& url, const std::string& version, LogFunction log,
                      UpdateCallback onNewer);
// StartUpdateCheck with the "update/url" setting and ctx.log; false, and no
// check, when the setting is empty.
bool StartUpdateCheckFromSettings(ServerContext& ctx, const std::string& version, UpdateCallback onNewer);
