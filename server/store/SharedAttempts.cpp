/*
 * Keeps the access limiters' failure counts in the attempt_failures table, so that servers on one
 * database share them. StoreAttemptRecords implements AttemptRecords over a Database reference it
 * does not own, so the database must outlive the records. Every failed store call throws
 * runtime_error with the engine's message. ShareAttemptLimits hands one instance to three
 * limiters, giving each a different prefix string.
 */
#include "server/store/SharedAttempts.h"

#include <stdexcept>

#include "core/Text.h"
#include "server/access/AccessGuards.h"

namespace {

class StoreAttemptRecords final : public AttemptRecords {
 public:
  explicit StoreAttemptRecords(Database& db) : db_(db) {}

  // The count restarts at 1 when the previous failure is at least forgetAfterMs old and no block
  // is still running. With forgetAfterMs 60000 and the last failure at 30000, a failure at 100000
  // counts 1, while one at 80000 adds one to the stored count.
  int addFailure(const std::string& key, std::int64_t nowMs, std::int64_t forgetAfterMs) override {
    // One statement, so that two servers counting the same key at once both
    // count: the row is locked while it changes.
    const Rows rows = db_.SelectRows(
        "INSERT INTO attempt_failures(key, failures, last_ms, blocked_until) VALUES(?, 1, ?, 0) "
        "ON CONFLICT(key) DO UPDATE SET failures = CASE "
        "WHEN attempt_failures.last_ms + ? <= excluded.last_ms AND attempt_failures.blocked_until <= excluded.last_ms "
        "THEN 1 ELSE attempt_failures.failures + 1 END, last_ms = excluded.last_ms RETURNING failures",
        {key, nowMs, forgetAfterMs});
    std::int32_t failures = 0;
    // Exactly one returned row is expected; anything else, or a count that does not parse as a
    // 32-bit integer, throws.
    if (rows.count() != 1 || !lumora::ParseInt32(rows.value(0, "failures"), failures))
      throw std::runtime_error(rows.error);
    return failures;
  }

  void block(const std::string& key, std::int64_t untilMs) override {
    std::string answer;
    if (!db_.ExecSQL("UPDATE attempt_failures SET blocked_until=? WHERE key=?", {untilMs, key}, answer))
      throw std::runtime_error(answer);
  }

  std::int64_t blockedUntil(const std::string& key) override {
    const Rows rows = db_.SelectRows("SELECT blocked_until FROM attempt_failures WHERE key=?", {key});
    if (rows.count() < 0) throw std::runtime_error(rows.error);
    std::int64_t until = 0;
    // A key with no row, or a value that does not parse, counts as not blocked (0).
    if (rows.count() == 0 || !lumora::ParseInt64(rows.value(0, "blocked_until"), until)) return 0;
    return until;
  }

  void erase(const std::string& key) override {
    std::string answer;
    if (!db_.ExecSQL("DELETE FROM attempt_failures WHERE key=?", {key}, answer)) throw std::runtime_error(answer);
  }

 private:
  Database& db_;
};

}  // namespace

std::shared_ptr<AttemptRecords> MakeStoreAttemptRecords(Database& db) {
  return std::make_shared<StoreAttemptRecords>(db);
}

void ShareAttemptLimits(AccessGuards& guards, Database& db) {
  auto records = MakeStoreAttemptRecords(db);
  guards.pupilAddresses.share(records, "pupil-address|");
  guards.pupilTargets.share(records, "pupil-target|");
  guards.adminAddresses.share(records, "admin-address|");
}
