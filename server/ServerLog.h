#pragma once
// Log.txt in the program folder: one line per event when the server runs
// with its log switched on (first argument "log"). Run as a service, the
// events go to standard error instead, one line each with the syslog level
// in front ("<6>Сервер запущен"), which the system journal reads as the
// line's priority.
#include <iosfwd>
#include <string>
#include <string_view>

#include "server/ServerContext.h"

void writeLog(ServerContext& ctx, std::string_view message);

// Syslog priorities the journal understands.
enum class JournalLevel { Error = 3, Warning = 4, Info = 6 };

// The level of one of the server's own log events, from its fixed text:
// start failures are errors, files that could not be written and transport
// faults are warnings, everything else is information.
JournalLevel JournalLevelOf(std::string_view event);

// The event as journal lines: every non-empty line of it (the texts carry
// "\r\n" and blank separator lines) with the event's level in front.
std::string JournalLines(JournalLevel level, std::string_view event);

// Writes JournalLines to out under one lock, so events of different
// threads never interleave within a line.
void writeJournal(std::ostream& out, JournalLevel level, std::string_view event);

// Run as a service: writeLog's events go to the journal too. One setting
// for the whole process, as standard error is.
void SetJournalLog(bool on);
bool JournalLogOn();

// True when standard error is the journal's stream for this process: the
// service manager then sets JOURNAL_STREAM to its device and inode.
bool StandardErrorIsJournal();
