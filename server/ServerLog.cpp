/*
 * Writes the server's events to Log.txt in the program folder and, when journal logging is
 * switched on, to standard error as lines with a syslog priority. writeLog reads the process-wide
 * flag that SetJournalLog sets and hands each event to writeJournal at Warning level. writeJournal
 * formats the event through JournalLines and serialises writers with its own lock. JournalLevelOf
 * picks a level from an event's leading words, and StandardErrorIsJournal tells whether standard
 * error is the journal's stream.
 */
#include "server/ServerLog.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/DateTime.h"

namespace {
std::atomic<bool> journalLog{false};
}  // namespace

void SetJournalLog(bool on) { journalLog = on; }
bool JournalLogOn() { return journalLog; }

void writeLog(ServerContext& ctx, std::string_view message) {
  // Events of Log.txt are the ones an operator must see: as a service they
  // go to the journal whether or not the file is kept.
  if (JournalLogOn()) writeJournal(std::cerr, JournalLevel::Warning, message);
  if (!ctx.settings.writeLogFile) return;
  // Server seconds count local wall-clock seconds from 1970-01-01.
  const std::string stamp = lumora::DayNumberToText(25569.0 + serverSeconds(ctx) / 86400.0);
  // The stamp is split at index 10, dropping the character there, and date and time are joined
  // with two spaces.
  const std::string line = stamp.substr(0, 10) + "  " + stamp.substr(11) + "   " +
                           std::string(message) + "\r\n";
  // One lock for every caller keeps concurrent events from mixing inside the file; the file is
  // reopened in append mode for each event.
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  std::ofstream out(ctx.programDir + "Log.txt", std::ios::binary | std::ios::app);
  out << line;
}

JournalLevel JournalLevelOf(std::string_view event) {
  // The first words of the server's own messages; the table is the place
  // to add a new one.
  struct Prefix {
    std::string_view text;
    JournalLevel level;
  };
  static constexpr std::array<Prefix, 5> kPrefixes = {{
      {"Ошибка", JournalLevel::Error},
      {"В памяти обнаружен запущенный сервер", JournalLevel::Error},
      {"Не удалось", JournalLevel::Warning},
      {"HTTP: ", JournalLevel::Warning},
      {"Проверка обновлений не выполнена", JournalLevel::Warning},
  }};
  std::size_t start = event.find_first_not_of(" \r\n");
  if (start == std::string_view::npos) return JournalLevel::Info;
  std::string_view text = event.substr(start);
  // Lines of a running server start with the time ("12:00:01 ...").
  if (text.size() > 9 && text[2] == ':' && text[5] == ':' && text[8] == ' ') text.remove_prefix(9);
  // The table is searched in order and the first matching prefix decides the level.
  for (const auto& p : kPrefixes)
    if (text.substr(0, p.text.size()) == p.text) return p.level;
  return JournalLevel::Info;
}

std::string JournalLines(JournalLevel level, std::string_view event) {
  const std::string prefix = "<" + std::to_string(static_cast<int>(level)) + ">";
  std::string out;
  std::size_t at = 0;
  // The <= also covers the text after the last newline, or the whole event when it has none; for
  // example, "a\r\n\r\nb" at Warning gives "<4>a\n<4>b\n".
  while (at <= event.size()) {
    std::size_t end = event.find('\n', at);
    if (end == std::string_view::npos) end = event.size();
    std::string_view line = event.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) {
      out += prefix;
      out += line;
      out += '\n';
    }
    at = end + 1;
  }
  return out;
}

void writeJournal(std::ostream& out, JournalLevel level, std::string_view event) {
  const std::string lines = JournalLines(level, event);
  // An event with no visible line writes nothing and never takes the lock.
  if (lines.empty()) return;
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  out << lines << std::flush;
}

bool StandardErrorIsJournal() {
#ifndef _WIN32
  // An unset or empty variable, or a failed fstat, gives false; otherwise stderr's "device:inode"
  // must equal the variable's text.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  const std::string expected = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return expected == stream;
#else
  return false;
#endif
}
