/*
 * Serves three service endpoints. /health returns JSON with status and version. /metrics returns
 * Prometheus text: request counters plus gauges for sessions, pupils started today, saves waiting,
 * database size and free disk space. /addresses returns JSON with the listening port and the
 * addresses pupils can use. All three replies carry no-store, so every request gets fresh figures.
 */
#include "server/endpoints/ServiceEndpoints.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/DateTime.h"
#include "server/store/Database.h"
#include "server/store/GroupCommit.h"

#ifndef LUMORA_VERSION
#define LUMORA_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrometheusType = "text/plain; version=0.0.4; charset=utf-8";

// Each gauge is written as three lines: HELP, TYPE and the value.
void gauge(std::string& out, const char* name, const char* help, double value) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " gauge\n";
  out += std::string(name) + " " + PrometheusNumber(value) + "\n";
}

// The first column of the first row as a number; -1 when the query failed.
double countOf(Database& db, const std::string& sql, const SqlParams& params) {
  const Rows rows = db.SelectRows(sql, params);
  if (rows.count() < 1 || rows.columns.empty()) return -1;
  // A value that stod cannot read also counts as a failed query and gives -1.
  try {
    return std::stod(rows.values[0][0]);
  } catch (...) {
    return -1;
  }
}

// The database file with its write-ahead log beside it; -1 without a file
// (a server database keeps its own).
double databaseBytes(const ServerContext& ctx) {
  // A database on its own server reports its size itself, and no local file is read.
  if (ctx.db && ctx.db->shared()) return static_cast<double>(ctx.db->StoredBytes());
  if (ctx.databaseFile.empty()) return -1;
  std::error_code ec;
  const fs::path file = ctx.databaseFile;
  const auto size = fs::file_size(file, ec);
  if (ec) return -1;
  double total = static_cast<double>(size);
  // A missing log file is not an error: the total is then the main file alone.
  const auto wal = fs::file_size(fs::path(file.string() + "-wal"), ec);
  if (!ec) total += static_cast<double>(wal);
  return total;
}

}  // namespace

void getHealth(ServerContext& ctx, const HttpRequest&, HttpReply& reply) {
  reply.cacheControl = "no-store";
  nlohmann::json doc{{"status", ctx.db ? "ok" : "unavailable"}, {"version", LUMORA_VERSION}};
  // With no database, the reply is 503 with status "unavailable", so a health check sees the
  // server as down.
  if (!ctx.db) reply.status = 503;
  reply.setText(doc.dump() + "\n", "application/json; charset=utf-8");
}

void getMetrics(ServerContext& ctx, const HttpRequest&, HttpReply& reply) {
  std::string out = ctx.metrics->requests.render();
  if (ctx.db) {
    gauge(out, "lumora_sessions_active", "Testing sessions handed out and not yet graded.",
          countOf(*ctx.db, "SELECT COUNT(*) AS n FROM sessions", {}));
    // Day numbers: whole days since 1899-12-30, local time.
    const double today = std::floor(lumora::NowAsDayNumber());
    gauge(out, "lumora_pupils_started_today", "Pupils who opened a test today.",
          countOf(*ctx.db,
                "SELECT COUNT(*) AS n FROM (SELECT id_user FROM sessions WHERE created >= ? "
                "UNION SELECT id_user FROM results WHERE created >= ?) AS started",
                {today, today}));
  }
  // The writer's live count is used when there is one; otherwise the shared counter is read.
  gauge(out, "lumora_saves_waiting", "Answer saves handed to the store and not yet on disk.",
        ctx.writer ? static_cast<double>(ctx.writer->waiting())
                   : static_cast<double>(ctx.metrics->savesWaiting.load()));
  gauge(out, "lumora_database_bytes", "Size of the database file with its log, or of the database on its server; -1 when unknown.",
        databaseBytes(ctx));
  std::error_code ec;
  // If the free space cannot be read, the gauge reports -1.
  const auto space = fs::space(ctx.rootDir, ec);
  gauge(out, "lumora_disk_free_bytes", "Free space where the installation lies.",
        ec ? -1.0 : static_cast<double>(space.available));
  reply.cacheControl = "no-store";
  reply.setText(std::move(out), kPrometheusType);
}

void getAddresses(ServerContext& ctx, const HttpRequest&, HttpReply& reply) {
  // When no port or address source is set, the reply still has port 0 and an empty address array.
  const int port = ctx.listeningPort ? ctx.listeningPort() : 0;
  nlohmann::json addresses = nlohmann::json::array();
  if (ctx.pupilAddresses)
    for (const auto& a : ctx.pupilAddresses()) addresses.push_back(a);
  nlohmann::json doc{{"port", port}, {"addresses", addresses}};
  reply.cacheControl = "no-store";
  reply.setText(doc.dump(), "application/json; charset=utf-8");
}
