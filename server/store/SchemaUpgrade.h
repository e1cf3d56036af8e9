#pragma once
// Bringing an older database file up to the current schema, and making the
// database file of a new installation.
#include <string>

#include "server/store/Database.h"

// Adds the columns that older files lack; safe to run at every start, as a
// statement whose column is already there fails quietly. True when every
// upgraded column is present afterwards.
bool UpgradeSchema(Database& db);

// Copies programDir + "empty.dbs" to programDir + "database.dbs" when the
// latter is missing. True when database.dbs exists afterwards.
bool CreateDatabaseFromEmpty(const std::string& programDir);
