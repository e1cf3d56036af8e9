#include "server/ServerLog.h"

#include <fstream>
#include <mutex>
#include <string>

#include "core/DateTime.h"

void writeLog(ServerContext& ctx, std::string_view message) {
  if (!ctx.settings.writeLogFile) return;
  // Server seconds count local wall-clock seconds from 1970-01-01.
  const std::string stamp = lumora::DayNumberToText(25569.0 + serverSeconds(ctx) / 86400.0);
  const std::string line = stamp.substr(0, 10) + "  " + stamp.substr(11) + "   " +
                           std::string(message) + "\r\n";
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  std::ofstream out(ctx.programDir + "Log.txt", std::ios::binary | std::ios::app);
  out << line;
}
