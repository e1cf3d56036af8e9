#pragma once
// What every endpoint of a running server shares: its folders, its store,
// its settings, its clock and its log. Read-only while requests are served,
// except through the objects' own thread-safe operations.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "server/access/AccessGuards.h"
#include "server/http/HttpTypes.h"
#include "server/http/RequestMetrics.h"

class Database;
class GroupCommit;
class PersonalTestCache;
class ListMemo;

struct ServerSettings {
  int port = 80;
  int workerThreads = 8;
  bool writeLogFile = false;  // first argument "log": Log.txt in the program folder
  // [server] listen: IP addresses to listen on; empty: every interface.
  std::vector<std::string> listen;
  // [server] connections_per_address: connections open at once from one
  // client (an IPv6 network per /64); the server's own machine is not
  // counted. 0: no limit.
  int connectionsPerAddress = 64;
  // Further settings of server.ini, by "section/key" (or "key" for the
  // general section), as read.
  std::map<std::string, std::string> ini;

  std::string value(const std::string& key, const std::string& fallback = {}) const {
    auto it = ini.find(key);
    return it == ini.end() ? fallback : it->second;
  }
};

// What /metrics shows besides the store's counts and the disk.
struct ServerMetrics {
  RequestMetrics requests;  // fed by the router
  // Answer saves handed to the store and not yet on disk; a store that
  // queues its writes keeps this current.
  std::atomic<std::int64_t> savesWaiting{0};
};

struct ServerContext {
  std::string programDir;    // <root>/bin/, trailing separator
  std::string rootDir;       // <root>/, trailing separator
  std::string htmlDir;       // <root>/html/
  std::string basesDir;      // <root>/bases/
  std::string clientsDir;    // <root>/clients/
  std::string resdataDir;    // <root>/resdata/
  std::string templatesDir;  // <root>/templates/
  std::string temporaryDir;  // <root>/temporary/
  ServerSettings settings;
  Database* db = nullptr;    // owned by the application; null while stopped
  // The one writer of pupils' work (sessions, saved sheets, results), which
  // commits the changes of many requests together; owned by the
  // application. Null: each change commits on its own (tools and tests).
  GroupCommit* writer = nullptr;
  // Personal tests already read from the store (they never change), and the
  // lists pupils read at the start, answered from memory until an
  // administrator changes the catalogue. Null: read from the store each time.
  std::shared_ptr<PersonalTestCache> personalTests;
  std::shared_ptr<ListMemo> lists;
  std::string databaseFile;  // the store's file (for its size); empty for a server database
  // Server seconds (whole seconds since 1970-01-01 00:00 local time);
  // tests replace it to run time forward.
  std::function<std::int64_t()> now;
  // The operator's event log (window or standard output).
  std::function<void(const std::string&)> log;
  // Turns a question picture (source) into the browser's JPEG (target);
  // false with error set when the picture cannot be read. Set by the
  // program that links the picture converter; empty: pictures stay as
  // installed and are not converted.
  std::function<bool(const std::string& source, const std::string& target, std::string& error)>
      convertPicture;
  // Failed-attempt counts and the key derivation gate; shared by copies.
  std::shared_ptr<AccessGuards> guards = std::make_shared<AccessGuards>();
  // Shared by copies too.
  std::shared_ptr<ServerMetrics> metrics = std::make_shared<ServerMetrics>();
  // Set by whoever runs the listener: the port it is bound to, and the
  // addresses pupils should type ("http://192.168.1.5:8080/").
  std::function<int()> listeningPort;
  std::function<std::vector<std::string>()> pupilAddresses;
};

// An endpoint: reads the request, fills the reply. Exceptions are turned
// into "MSG Ошибка обработки соединения" by the router.
using EndpointHandler = std::function<void(ServerContext&, const HttpRequest&, HttpReply&)>;

// The session clock: ctx.now when set, else the wall clock.
inline std::int64_t serverSeconds(const ServerContext& ctx) {
  return ctx.now ? ctx.now() : lumora::ServerSecondsNow();
}

// Sets every folder of ctx from the installation root: bin/, html/, bases/,
// clients/, resdata/, templates/ and temporary/ beside each other.
inline void LayOutFolders(ServerContext& ctx, const std::filesystem::path& root) {
  const auto folder = [&root](const char* name) {
    std::string s = (*name ? root / name : root).string();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
  };
  ctx.rootDir = folder("");
  ctx.programDir = folder("bin");
  ctx.htmlDir = folder("html");
  ctx.basesDir = folder("bases");
  ctx.clientsDir = folder("clients");
  ctx.resdataDir = folder("resdata");
  ctx.templatesDir = folder("templates");
  ctx.temporaryDir = folder("temporary");
}
