#pragma once
// Moving an installation from its SQLite file to a PostgreSQL database:
// every table and row, with the keys as they are (a session's number names
// its files) and each key sequence past the highest number ever handed out.
#include <string>

#include "server/store/Database.h"

// Copies the SQLite database at sqlitePath into target (connected, on
// PostgreSQL) in one transaction, then compares the row counts of every
// table. Refuses a target that already holds rows, and a source table the
// target has no place for. report: one line per table ("groups: 12").
// False with error set; nothing is left half copied then.
bool CopyStore(const std::string& sqlitePath, Database& target, std::string& report, std::string& error);
