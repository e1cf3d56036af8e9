/*
 * Turns the command line and the installation's port.txt and server.ini into settings, then brings
 * the server up and down around one ServerContext that every endpoint shares. configure must run
 * before start, because it fills in the folders, port, listen addresses and limits that start
 * reads. start connects and upgrades the store, moves old session files into it, creates the
 * group-commit writer and caches, then opens the HTTP listener and spawns the expiry ticker and,
 * for a shared store, the catalogue watcher. finish undoes this: it stops both threads through
 * tickMutex_ and tickWake_, stops the listener, commits the writer's queue and drops the store.
 */
#include "server/app/ServerApp.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/BaseFiles.h"
#include "core/DateTime.h"
#include "core/FileUtils.h"
#include "core/Text.h"
#include "server/endpoints/ListMemo.h"
#include "server/sessions/SessionStore.h"
#include "server/store/CatalogueChanges.h"
#include "server/store/GroupCommit.h"
#include "server/store/SchemaUpgrade.h"
#include "server/store/SharedAttempts.h"
#include "server/access/IniFile.h"
#include "server/access/AccessGuards.h"
#include "server/app/FileLimit.h"
#include "server/app/NetworkAddresses.h"
#include "server/endpoints/EndpointTable.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Used only when server.ini names no worker count.
constexpr int kDefaultWorkers = 128;

// The folder and its parents; true when the folder is there afterwards.
bool forceFolders(const std::string& path) {
  std::error_code ec;
  // An existing folder is no error; the is_directory check rejects a path that exists but is not a
  // folder.
  fs::create_directories(path, ec);
  return !ec && fs::is_directory(path, ec);
}

// Local wall-clock time as HH:MM:SS for log lines; localtime_s and localtime_r are the reentrant
// forms, which fill the caller's tm instead of a shared static one.
std::string TimeNowText() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char buf[16];
  // Eight characters and the NUL fit easily in the 16-byte buffer.
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// Accepts 0 to 65535; port is written only on success, so a failed parse leaves the caller's
// default in place.
bool ParsePort(std::string_view text, int& port) {
  std::int32_t v = 0;
  if (!lumora::ParseInt32(text, v) || v < 0 || v > 65535) return false;
  port = v;
  return true;
}

// "a, b c" -> {"a", "b", "c"}.
std::vector<std::string> SplitAddresses(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    // Runs of separators give no empty items, e.g. ", ;a" gives {"a"}.
    if (c == ',' || c == ' ' || c == ';' || c == '\t') {
      if (!current.empty()) out.push_back(std::move(current));
      // The moved-from string is cleared so the next item starts from a known empty state.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// make_address accepts IPv4 and IPv6 literals only, so a host name in the listen list fails
// configure.
bool IsIpAddress(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(text, ec);
  return !ec;
}

}  // namespace

std::string ConnectionKey(const std::string& address, bool loopback) {
  return loopback ? std::string() : AddressGroup(address);
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& result, std::string& error) {
  // The result is reset first, so settings from an earlier call never leak into this one.
  result = {};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "log" is recognised only as the first argument; anywhere else it is an unknown parameter.
    if (i == 0 && a == "log") {
      result.options.writeLogFile = true;
    } else if (a == "--headless") {
      result.headless = true;
    } else if (a == "--root" || a == "--port" || a == "--listen") {
      if (i + 1 >= args.size()) {
        error = "Не указано значение параметра " + a;
        return false;
      }
      // The value is always the next argument, so "--root --port" sets the root to "--port".
      const std::string& v = args[++i];
      if (a == "--root") {
        result.options.rootDir = v;
      } else if (a == "--listen") {
        // --listen accumulates across repeats, while --root and --port keep the last value given.
        for (auto& address : SplitAddresses(v)) result.options.listen.push_back(std::move(address));
      } else if (!ParsePort(v, result.options.portOverride)) {
        error = "Неверный номер порта: \"" + v + "\"";
        return false;
      }
    } else {
      error = "Неизвестный параметр: " + a;
      return false;
    }
  }
  return true;
}

// Both callbacks capture this and reach router_, which is declared before listener_ and so is
// built before it and destroyed after it.
ServerApp::ServerApp()
    : listener_([this](HttpRequest& rq, HttpReply& rp) { router_.handle(rq, rp); },
                [this](const HttpRequest& rq, HttpReply& rp, std::shared_ptr<const std::string>& body) {
                  return router_.answerFromMemory(rq, rp, body);
                }) {
  ctx_.now = [] { return lumora::ServerSecondsNow(); };
  // A do-nothing sink, so log() has something to call until the owner installs a real one.
  ctx_.log = [](const std::string&) {};
  files_.attachTo(router_);
  router_.setMetrics(&ctx_.metrics->requests);
  // Endpoints ask lazily, so they see the port the listener actually bound, not the configured
  // one.
  ctx_.listeningPort = [this] { return boundPort(); };
  ctx_.pupilAddresses = [this] { return pupilAddresses(); };
}

void ServerApp::addEndpoint(std::string path, EndpointHandler handler) {
  AddEndpoint(router_, ctx_, std::move(path), std::move(handler));
}

ServerApp::~ServerApp() {
  // Threads and the store are stopped before any member is destroyed, because both loops use ctx_
  // and the store.
  finish();
#ifndef _WIN32
  if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
#endif
}

bool ServerApp::configure(const ServerAppOptions& options, std::string& error) {
  std::error_code ec;
  // An empty root means the current folder; absolute followed by lexically_normal gives an
  // absolute path without "." or ".." parts.
  fs::path root = fs::absolute(options.rootDir.empty() ? fs::path(".") : fs::path(options.rootDir), ec).lexically_normal();
  LayOutFolders(ctx_, root);
  // Settings are reset, so a second configure starts from defaults, not from the previous values.
  ctx_.settings = {};
  ctx_.settings.writeLogFile = options.writeLogFile;
  // A worker waits while the commit holding its request's change is synced,
  // and the changes of all waiting workers share one sync: the pool is sized
  // for waiting on the disk, not for the cores.
  ctx_.settings.workerThreads = kDefaultWorkers;

  dbFileName_ = ctx_.programDir + "database.dbs";
  ctx_.databaseFile = dbFileName_;

  // Port precedence is --port, then port.txt, then 80. For example, port.txt holding 8080 with no
  // --port gives 8080; adding --port 9000 gives 9000.
  int port = 80;
  std::string portText;
  if (lumora::ReadWholeFile(ctx_.programDir + "port.txt", portText)) {
    // The UTF-8 BOM is stripped first, since it would make the number fail to parse.
    if (lumora::StartsWith(portText, lumora::kUtf8Bom)) portText.erase(0, lumora::kUtf8Bom.size());
    std::string trimmed = lumora::Trim(portText);
    if (!ParsePort(trimmed, port)) {
      error = "Неверный номер порта в port.txt: \"" + trimmed + "\"";
      return false;
    }
  }
  if (options.portOverride >= 0) port = options.portOverride;
  ctx_.settings.port = port;

  ReadIniFile(ctx_.programDir + "server.ini", ctx_.settings.ini);
  storeUrl_ = lumora::Trim(ctx_.settings.value("store/url"));
  // Any non-empty url that is not a PostgreSQL URL fails configure instead of falling back to
  // SQLite.
  if (!storeUrl_.empty() && !IsPostgresUrl(storeUrl_)) {
    error = "Неверный адрес базы данных в server.ini: [store] url должен начинаться с postgresql://";
    return false;
  }
  storePasswordFile_ = lumora::Trim(ctx_.settings.value("store/password_file"));
  if (!storePasswordFile_.empty() && fs::path(storePasswordFile_).is_relative())
    storePasswordFile_ = ctx_.programDir + storePasswordFile_;
  // [server] workers wins over a top-level workers key; a value outside 1..1024 fails configure,
  // and an absent one keeps 128.
  std::string workers = ctx_.settings.value("server/workers", ctx_.settings.value("workers"));
  if (!workers.empty()) {
    std::int32_t n = 0;
    if (!lumora::ParseInt32(workers, n) || n < 1 || n > 1024) {
      error = "Неверное число потоков в server.ini: \"" + workers + "\"";
      return false;
    }
    ctx_.settings.workerThreads = n;
  }
  // --listen replaces the server.ini list as a whole; the two are never merged.
  ctx_.settings.listen = options.listen.empty() ? SplitAddresses(ctx_.settings.value("server/listen")) : options.listen;
  for (const std::string& address : ctx_.settings.listen) {
    // Wildcards pass this check even though "*" is no IP address.
    if (!IsWildcardAddress(address) && !IsIpAddress(address)) {
      error = "Неверный адрес для приёма соединений: \"" + address + "\"";
      return false;
    }
  }
  const std::string perAddress = lumora::Trim(ctx_.settings.value("server/connections_per_address"));
  if (!perAddress.empty()) {
    std::int32_t n = 0;
    if (!lumora::ParseInt32(perAddress, n) || n < 0 || n > 1000000) {
      error = "Неверное число соединений с одного адреса в server.ini: \"" + perAddress + "\"";
      return false;
    }
    ctx_.settings.connectionsPerAddress = n;
  }
  return true;
}

std::unique_ptr<Database> ServerApp::makeStore() const {
  // A shared store gets the PostgreSQL kind with the password file; otherwise SQLite.
  return sharedStore() ? CreatePostgresDatabase(storePasswordFile_) : CreateSqliteDatabase();
}

std::string ServerApp::storeName() const {
  if (!sharedStore()) return dbFileName_;
  // The URL as the log may show it: a password written into it stays out.
  const auto scheme = storeUrl_.find("://");
  const auto at = storeUrl_.find('@');
  const auto colon = storeUrl_.find(':', scheme + 3);
  if (at != std::string::npos && colon != std::string::npos && colon < at) return storeUrl_.substr(0, colon) + storeUrl_.substr(at);
  return storeUrl_;
}

void ServerApp::prepareFolders() {
  // A missing empty.dbs shows later as the store's connect error. A server
  // on PostgreSQL has no database file.
  if (!sharedStore()) {
    CreateDatabaseFromEmpty(ctx_.programDir);
    // Left by a run that ended without its own clean-up; where servers share
    // the installation folder another one may be using it.
    DeleteFolder(ctx_.temporaryDir, false);
  }
  // Recreated after emptying; the result is not checked.
  forceFolders(ctx_.temporaryDir);
}

bool ServerApp::acquireInstanceLock() {
#ifndef _WIN32
  // A repeated call keeps the lock it already holds.
  if (lockFd_ >= 0) return true;
  std::string path = ctx_.programDir + "kvxServer.lock";
  // O_CLOEXEC keeps child processes from inheriting the descriptor and so the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // LOCK_NB fails at once instead of waiting when another process holds the lock; the descriptor
  // then stays open, since the lock lasts as long as it does.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
#endif
  return true;
}

bool ServerApp::start(std::string& errorMessage) {
  errorMessage.clear();
  // After a failed start everything is retried, except the listener, which stays up if it opened.
  if (started_) return true;
  // The store is connected before the listener opens, so that no request
  // ever sees it half set up; the messages keep the operator's order.
  std::string dbError;
  // Clears any store left by an earlier failed start; the writer goes first so its queued changes
  // are committed while the database is still connected.
  stopWriter();
  ctx_.db = nullptr;
  if (db_) db_->Disconnect();
  // With no factory there is no store and no store error: only the listener starts.
  db_ = dbFactory_ ? dbFactory_() : nullptr;
  if (db_) {
    std::string err;
    // A shared store connects by URL, the SQLite one by file name.
    if (!db_->Connect(sharedStore() ? storeUrl_ : dbFileName_, err)) {
      dbError = err + "\r\n";
    } else if (schemaUpgrade_ && !schemaUpgrade_(*db_)) {
      // Any file opens as an empty store, a 0-byte one included; without the
      // tables every request would fail, so it is reported like a corrupt one.
      db_->Disconnect();
      dbError = "Ошибка открытия базы данных \"" + storeName() + "\"!\r\n" + std::string(kNoSchemaMessage) + "\r\n";
    } else {
      ctx_.db = db_.get();
      // An older installation's sessions in progress continue from the
      // store: their files move in once, before the first request.
      std::string moveError;
      const int moved = moveSessionFilesIntoStore(ctx_, moveError);
      // A negative count means the move failed; the store is then dropped, so no request runs
      // against it.
      if (moved < 0) {
        ctx_.db = nullptr;
        db_->Disconnect();
        dbError = "Не удалось перенести сессии тестирования в базу данных: " + moveError + "\r\n";
      } else {
        if (moved > 0) log(TimeNowText() + " Сессии тестирования перенесены в базу данных: " + std::to_string(moved));
        if (db_->shared()) ShareAttemptLimits(*ctx_.guards, *db_);
        // The writer and caches exist only when the store is fully up; after any store failure
        // ctx_.writer stays null.
        writer_ = std::make_unique<GroupCommit>(*db_);
        ctx_.writer = writer_.get();
        ctx_.personalTests = std::make_shared<PersonalTestCache>();
        ctx_.lists = std::make_shared<ListMemo>();
      }
    }
  }

  HttpListenerOptions options;
  options.port = ctx_.settings.port;
  options.workerThreads = ctx_.settings.workerThreads;
  options.bodyLimit = Router::kUploadBodyLimit;
  options.bodyLimitFor = &Router::BodyLimitFor;
  options.log = [this](const std::string& line) { log(TimeNowText() + " " + line); };
  const std::string proxies = ctx_.settings.value("server/trusted_proxies");
  // With start <= size and comma clamped to size, the last item is examined too. For "a, b," this
  // gives "a", then "b", then an empty item that is skipped; start reaching 6 ends the loop.
  for (std::size_t start = 0; start <= proxies.size();) {
    const std::size_t comma = std::min(proxies.find(',', start), proxies.size());
    const std::string item = lumora::Trim(std::string_view(proxies).substr(start, comma - start));
    if (!item.empty()) options.trustedProxies.push_back(item);
    start = comma + 1;
  }
  // A wildcard among the addresses means every interface.
  for (const std::string& a : ctx_.settings.listen)
    if (!IsWildcardAddress(a)) options.addresses.push_back(a);
  if (options.addresses.size() != ctx_.settings.listen.size()) options.addresses.clear();
  options.connectionsPerAddress = ctx_.settings.connectionsPerAddress;
  options.connectionKey = ConnectionKey;
  options.checksBeforeBody = IsAdministratorEndpoint;
  options.allowBody = [this](const HttpRequest& header, HttpReply& refusal) {
    return AdminMaySendBody(ctx_, header, refusal);
  };
  // Raised only once per object, even across restarts; startAndLog prints the line after the
  // banner.
  if (!fileLimitRaised_) {
    // Every idle connection holds a descriptor: the inherited limit (often
    // 1024) would let one classroom's browsers run the server out of them.
    fileLimitRaised_ = true;
    const FileLimit limit = RaiseOpenFileLimit();
    if (limit.known)
      fileLimitLine_ = "Предел открытых файлов: " + std::to_string(limit.before) +
                       (limit.after != limit.before ? " -> " + std::to_string(limit.after) : "");
  }
  std::string listenError;
  // After a failed start the listener may still be up; it is kept.
  bool listening = listener_.running() || listener_.start(options, listenError);
  if (!listening) {
    errorMessage = "Ошибка запуска вебсервиса на порту " + std::to_string(ctx_.settings.port) + "\r\n";
  } else if (!ticker_.joinable()) {
    std::lock_guard lock(tickMutex_);
    tickStop_ = false;
    ticker_ = std::thread([this] { tickerLoop(); });
    // The watcher runs only for a shared store that actually connected.
    if (ctx_.db != nullptr && ctx_.db->shared()) watcher_ = std::thread([this] { watchLoop(); });
  }
  // The listener error comes first; trimming drops the trailing CR LF, so a start with no failure
  // yields an empty message.
  errorMessage = lumora::Trim(errorMessage + dbError);
  // False when the store failed even though the listener is up, so a later start retries the
  // store.
  started_ = errorMessage.empty();
  return started_;
}

bool ServerApp::startAndLog() {
  std::string error;
  if (!start(error)) {
    log(error);
    return false;
  }
  log(TimeNowText() + " Сервер запущен");
  logAddresses();
  // Said once, after the first start's banner.
  if (!fileLimitLine_.empty()) log(TimeNowText() + " " + std::exchange(fileLimitLine_, {}));
  return true;
}


void ServerApp::logAddresses() {
  log("");
  log(">> Адрес веб сервера:");
  // The host-name URL comes first, then every pupil address joined into one log entry.
  log(AddressUrl(LocalHostName(), boundPort()));
  log("");
  log(">> активные сетевые адреса:");
  std::string addresses;
  for (const auto& a : pupilAddresses()) addresses += (addresses.empty() ? "" : "\n") + a;
  log(addresses);
  log("");
}

std::vector<std::string> ServerApp::pupilAddresses() const {
  return PupilAddresses(boundPort(), ctx_.settings.listen);
}

void ServerApp::finish() {
  {
    std::lock_guard lock(tickMutex_);
    tickStop_ = true;
  }
  // Notified after the lock is released; both wait predicates see tickStop_ and end at once
  // instead of after their interval.
  tickWake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (watcher_.joinable()) watcher_.join();
  // The listener stops before the writer, so no request can queue a change after the final commit.
  listener_.stop();
  // What the last requests handed in is committed before the store goes.
  stopWriter();
  ctx_.db = nullptr;
  if (db_) {
    db_->Disconnect();
    db_.reset();
  }
  started_ = false;
}

void ServerApp::stopAndLog() {
  if (!started_) return;
  finish();
  log(TimeNowText() + " Сервер остановлен");
}

void ServerApp::stopWriter() {
  if (writer_) writer_->stop();
  ctx_.writer = nullptr;
  writer_.reset();
  ctx_.personalTests.reset();
  ctx_.lists.reset();
}

void ServerApp::log(const std::string& line) const {
  if (ctx_.log) ctx_.log(line);
}

void ServerApp::tickerLoop() {
  // The lock is held only while waiting, and dropped during expiry so finish can set tickStop_
  // meanwhile; the loop checks it again after relocking.
  std::unique_lock lock(tickMutex_);
  while (!tickStop_) {
    // wait_for returns true only when the predicate holds, which is the stop signal.
    if (tickWake_.wait_for(lock, tickInterval_, [this] { return tickStop_; })) break;
    lock.unlock();
    // Runs here, on this one thread, so two expiry runs never overlap.
    try {
      // Exceptions are swallowed so one failing run does not end the thread.
      if (expiry_) expiry_(ctx_);
    } catch (...) {
    }
    lock.lock();
  }
}

// Shares tickMutex_ and tickWake_ with the ticker, so the single notify_all in finish wakes both.
void ServerApp::watchLoop() {
  CatalogueWatch watch(*ctx_.db);
  // The first result is discarded, so anything this first call reports causes no invalidation.
  watch.changed();
  std::unique_lock lock(tickMutex_);
  while (!tickStop_) {
    if (tickWake_.wait_for(lock, std::chrono::seconds(1), [this] { return tickStop_; })) break;
    lock.unlock();
    try {
      if (watch.changed()) {
        if (ctx_.lists) ctx_.lists->invalidate();
        CatalogueChanged();
      }
    } catch (...) {
    }
    lock.lock();
  }
}
