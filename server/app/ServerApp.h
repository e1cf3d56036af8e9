#pragma once
// server/app: the program. ServerApp lays out the folders, reads the
// settings and starts and stops the listener, the store and the expiry
// ticker; UpdateCheck asks for a newer version; main.cpp wires the endpoint
// table and runs headless or with the window (server/window).
//
// The testing server without any window: folder layout, configuration,
// start and finish of the listener, the store and the expiry ticker. The
// window and the headless main both drive it.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/store/Database.h"
#include "server/store/GroupCommit.h"
#include "server/http/HttpListener.h"
#include "server/http/Router.h"
#include "server/endpoints/StaticFiles.h"
#include "server/ServerContext.h"

struct ServerAppOptions {
  std::string rootDir;        // installation root; holds bin/, html/, …
  int portOverride = -1;      // --port; -1 keeps port.txt's or 80
  bool writeLogFile = false;  // first argument "log"
  // --listen ADDR (repeatable, or a comma-separated list): replaces
  // server.ini's [server] listen.
  std::vector<std::string> listen;
};

// Command line: [log] [--headless] [--root DIR] [--port N] [--listen ADDR].
// False with
// error set on an unknown or incomplete argument.
struct CommandLine {
  ServerAppOptions options;
  bool headless = false;
};
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& result, std::string& error);

// What a connection counts against for the per-address limit: the peer's
// address group (an IPv6 network per /64); empty, so never counted, for
// the server's own machine.
std::string ConnectionKey(const std::string& address, bool loopback);

// The store's second line when its file holds none of the system's tables.
inline constexpr std::string_view kNoSchemaMessage = "Файл не содержит таблиц базы данных тестирования";

class ServerApp {
 public:
  using DatabaseFactory = std::function<std::unique_ptr<Database>()>;
  // True when the store holds the system's tables once brought up to date.
  using SchemaCheck = std::function<bool(Database&)>;
  using ExpiryHook = std::function<void(ServerContext&)>;

  ServerApp();
  ~ServerApp();
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;

  // Lays out the folders from the root and reads port.txt and server.ini;
  // writes nothing. False with error set when the port text is not a port
  // number or a setting is malformed (a listen address that is no IP
  // address included).
  bool configure(const ServerAppOptions& options, std::string& error);
  // Copies empty.dbs to database.dbs when missing and empties temporary/,
  // whose uploads no request will ask for again. Called once the instance
  // lock is held.
  void prepareFolders();

  // The single-instance check: holds <programDir>/kvxServer.lock until this
  // object goes. False when another running server holds it.
  bool acquireInstanceLock();

  void addEndpoint(std::string path, EndpointHandler handler);
  void setDatabaseFactory(DatabaseFactory factory) { dbFactory_ = std::move(factory); }
  // Runs after every successful connect (the schema upgrade). A store it
  // turns down, such as an empty file, fails the start as a corrupt one does.
  void setSchemaUpgrade(SchemaCheck hook) { schemaUpgrade_ = std::move(hook); }
  // Runs every tickInterval on a background thread while the listener runs;
  // runs never overlap and exceptions are swallowed.
  void setExpiryHook(ExpiryHook hook) { expiry_ = std::move(hook); }
  void setTickInterval(std::chrono::milliseconds interval) { tickInterval_ = interval; }

  // Starts the listener, the store and the ticker. True when errorMessage
  // is empty; otherwise it holds one line per failure.
  bool start(std::string& errorMessage);
  // start, then the log lines the operator sees: the error, or the banner
  // with the server's addresses.
  bool startAndLog();
  // The banner's address lines: the server's own address and the addresses
  // pupils should use, with the port.
  void logAddresses();
  // Stops the ticker, the listener (gracefully) and releases the store.
  // A second call finds nothing to do.
  void finish();
  // finish, and "<time> Сервер остановлен" in the log when it was running.
  void stopAndLog();

  // [store] url in server.ini names a PostgreSQL database: several servers
  // may then share it and the installation folder.
  bool sharedStore() const { return !storeUrl_.empty(); }
  // A store of the configured kind, not yet connected.
  std::unique_ptr<Database> makeStore() const;
  // The database file, or the URL without any password, for messages.
  std::string storeName() const;
  std::string storeUrl() const { return storeUrl_; }
  std::string storePasswordFile() const { return storePasswordFile_; }

  bool started() const { return started_; }
  // The listener is up, even after a start whose store failed.
  bool listening() const { return listener_.running(); }
  int boundPort() const { return listener_.port(); }
  // What pupils type into their browsers, as the listener is bound now.
  std::vector<std::string> pupilAddresses() const;
  ServerContext& context() { return ctx_; }
  Router& router() { return router_; }
  std::string dbFileName() const { return dbFileName_; }

 private:
  void log(const std::string& line) const;
  void tickerLoop();
  // Where the store is shared: about once a second, whether another server
  // changed the catalogue; then CatalogueChanged().
  void watchLoop();
  // Commits what is queued, then drops the writer and the memories of the
  // store that was connected.
  void stopWriter();

  ServerContext ctx_;
  Router router_;
  StaticFiles files_{ctx_, router_};
  HttpListener listener_;
  std::string dbFileName_;
  std::string storeUrl_;           // [store] url; empty: the SQLite file
  std::string storePasswordFile_;  // [store] password_file, absolute
  DatabaseFactory dbFactory_;
  SchemaCheck schemaUpgrade_;
  ExpiryHook expiry_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<GroupCommit> writer_;  // declared after db_: goes first
  bool started_ = false;
  int lockFd_ = -1;
  bool fileLimitRaised_ = false;
  std::string fileLimitLine_;  // for the log, once the banner is out

  std::chrono::milliseconds tickInterval_{60000};
  std::thread ticker_;
  std::thread watcher_;
  std::mutex tickMutex_;
  std::condition_variable tickWake_;
  bool tickStop_ = false;
};
