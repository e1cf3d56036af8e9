#pragma once
// Failed pupil and administrator attempts kept in the store, for servers
// that share one: a guesser who rotates between them meets one count.
#include <memory>

#include "server/access/AccessGuards.h"
#include "server/access/AttemptLimiter.h"
#include "server/store/Database.h"

// Rows of attempt_failures (key, failures, last_ms, blocked_until).
std::shared_ptr<AttemptRecords> MakeStoreAttemptRecords(Database& db);

// Points every limiter of guards at the store's table.
void ShareAttemptLimits(AccessGuards& guards, Database& db);
