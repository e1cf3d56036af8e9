/*
 * Keeps each session's live work, its personal test, saved sheet and result page name, as columns
 * of one session_work row, each written by an upsert that sets only its own column. Personal tests
 * are read through PersonalTestCache, which falls back to the store on a miss and fills itself
 * from it. Pupil writes go through commitPupilWork, to the group committer when ctx.writer exists,
 * else a plain transaction. moveSessionFilesIntoStore carries per-session files found in
 * clientsDir into these rows, removing the files only after the transaction commits.
 */
#include "server/sessions/SessionStore.h"

// A pupil's live work as rows of session_work.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "server/access/AdminAccess.h"
#include "server/store/Database.h"
#include "server/store/GroupCommit.h"
#include "server/store/RowUtils.h"

namespace fs = std::filesystem;

namespace {

// The statement's text answer is discarded; only success counts.
bool execOk(Database& db, const std::string& sql, const SqlParams& params) {
  std::string answer;
  return db.ExecSQL(sql, params, answer);
}

// The one statement both stores understand for "insert, or replace this
// column of the existing row".
bool upsertColumn(Database& db, const char* column, std::int32_t n, const std::string& value) {
  // The column name is spliced into the SQL text, so callers pass only the fixed names "test",
  // "sheet" or "page"; the values are bound. With column "sheet" and n 7, a missing row 7 is
  // inserted, while an existing one has only its sheet replaced, keeping test and page.
  const std::string sql = std::string("INSERT INTO session_work(id_session, ") + column +
                          ") VALUES(?,?) ON CONFLICT(id_session) DO UPDATE SET " + column +
                          "=excluded." + column;
  return execOk(db, sql, {std::int64_t{n}, value});
}

std::string withoutBom(std::string text) {
  if (lumora::StartsWith(text, lumora::kUtf8Bom)) text.erase(0, lumora::kUtf8Bom.size());
  return text;
}

// The session number of a file named "<n>.<ext>", or -1.
std::int32_t sessionOfFile(const fs::path& file, const char* ext) {
  // "12.cld" gives 12; "12a.cld", "-3.cld" and ".cld" fail the digit check before ParseInt32 runs,
  // and "0.cld" fails the n > 0 test, all giving -1.
  if (file.extension() != ext) return -1;
  const std::string stem = file.stem().string();
  std::int32_t n = -1;
  if (stem.empty() || stem.find_first_not_of("0123456789") != std::string::npos) return -1;
  return lumora::ParseInt32(stem, n) && n > 0 ? n : -1;
}

}  // namespace

bool commitPupilWork(ServerContext& ctx, const std::function<bool()>& work) {
  // Without a writer and without a store there is nothing to commit to, so the work is not run and
  // false comes back.
  if (ctx.writer) return ctx.writer->run(work);
  if (!ctx.db) return false;
  return ctx.db->Transaction(work);
}

bool insertPersonalTest(ServerContext& ctx, std::int32_t n, const TQuestionBase& test) {
  if (!ctx.db) return false;
  return upsertColumn(*ctx.db, "test", n, test.toJson());
}

// The cache answers first; on a miss the row is read and parsed, and a parsed test is put in the
// cache, so later calls for n skip the store. An empty test column gives null.
std::shared_ptr<const TQuestionBase> personalTest(ServerContext& ctx, std::int32_t n) {
  if (ctx.personalTests)
    if (auto known = ctx.personalTests->find(n)) return known;
  if (!ctx.db) return nullptr;
  const Rows rows = selectRows(*ctx.db, "SELECT test FROM session_work WHERE id_session=?", {std::int64_t{n}});
  const std::string document = rows.value(0, "test");
  if (document.empty()) return nullptr;
  std::shared_ptr<const TQuestionBase> test = ParseBaseDocument(document);
  if (test && ctx.personalTests) ctx.personalTests->put(n, test);
  return test;
}

void rememberPersonalTest(ServerContext& ctx, std::int32_t n, std::shared_ptr<const TQuestionBase> test) {
  if (test && ctx.personalTests) ctx.personalTests->put(n, std::move(test));
}

std::shared_ptr<const TQuestionBase> PersonalTestCache::find(std::int32_t n) {
  std::shared_lock lock(mutex_);
  auto it = entries_.find(n);
  if (it == entries_.end()) return nullptr;
  // The hit is stamped with the next clock value, so eviction ranks this entry as recently used.
  it->second.lastUse.store(++clock_, std::memory_order_relaxed);
  return it->second.test;
}

void PersonalTestCache::put(std::int32_t n, std::shared_ptr<const TQuestionBase> test) {
  std::unique_lock lock(mutex_);
  // Eviction happens only when a new key would grow a full cache; replacing an existing n, or
  // capacity 0, never evicts. With capacity 100 and 100 entries, 100/10+1 = 11 entries with the
  // smallest lastUse go before the insert.
  if (capacity_ > 0 && entries_.size() >= capacity_ && !entries_.count(n)) {
    // Drops the least recently used tenth at once, so that a full cache
    // does not scan all of itself on every new session.
    std::vector<std::pair<std::uint64_t, std::int32_t>> uses;
    uses.reserve(entries_.size());
    for (const auto& [key, e] : entries_) uses.emplace_back(e.lastUse.load(std::memory_order_relaxed), key);
    const std::size_t drop = std::min(uses.size(), entries_.size() / 10 + 1);
    // nth_element moves the drop smallest (lastUse, key) pairs to the front without sorting the
    // rest.
    std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(drop - 1), uses.end());
    for (std::size_t i = 0; i < drop; ++i) entries_.erase(uses[i].second);
  }
  auto& e = entries_[n];
  e.test = std::move(test);
  e.lastUse.store(++clock_, std::memory_order_relaxed);
}

std::size_t PersonalTestCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

bool readSavedSheet(ServerContext& ctx, std::int32_t n, std::string& sheet) {
  sheet.clear();
  if (!ctx.db) return false;
  const Rows rows = selectRows(*ctx.db, "SELECT sheet FROM session_work WHERE id_session=?", {std::int64_t{n}});
  // A negative count marks a failed read; otherwise the result is true with the column's value,
  // and an empty value means nothing was saved.
  if (rows.count() < 0) return false;
  sheet = rows.value(0, "sheet");
  return true;
}

bool writeSavedSheet(ServerContext& ctx, std::int32_t n, const std::string& sheet) {
  return ctx.db && upsertColumn(*ctx.db, "sheet", n, sheet);
}

std::string resultPageName(ServerContext& ctx, std::int32_t n) {
  if (!ctx.db) return {};
  const Rows rows = selectRows(*ctx.db, "SELECT page FROM session_work WHERE id_session=?", {std::int64_t{n}});
  return rows.value(0, "page");
}

bool writeResultPageName(ServerContext& ctx, std::int32_t n, const std::string& name) {
  return ctx.db && upsertColumn(*ctx.db, "page", n, name);
}

int moveSessionFilesIntoStore(ServerContext& ctx, std::string& errorMessage) {
  errorMessage.clear();
  if (!ctx.db) return -1;
  struct Found {
    fs::path test;
    fs::path sheet;
    std::string page;
  };
  std::map<std::int32_t, Found> found;
  std::error_code ec;
  // A directory error ends the scan quietly; files of other extensions are skipped, and a session
  // may have a test, a sheet or both.
  for (fs::directory_iterator it(ctx.clientsDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (std::int32_t n = sessionOfFile(file, ".cld"); n > 0) found[n].test = file;
    else if (std::int32_t m = sessionOfFile(file, ".ans"); m > 0) found[m].sheet = file;
  }
  if (found.empty()) return 0;
  // The result pages of sessions graded before, listed once here; the
  // server asks the store for them from now on.
  for (fs::directory_iterator it(ctx.htmlDir + "results", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsPupilResultName(name)) continue;
    std::int32_t n = -1;
    // The number before '-' is the session, as resultPagePath builds it; pages of sessions without
    // a found file are ignored.
    if (!lumora::ParseInt32(name.substr(0, name.find('-')), n)) continue;
    if (auto f = found.find(n); f != found.end()) f->second.page = name;
  }

  int moved = 0;
  std::vector<fs::path> done;
  const bool committed = ctx.db->Transaction([&] {
    // Reset inside the lambda, so each run of the transaction counts and lists from zero.
    moved = 0;
    done.clear();
    for (const auto& [n, f] : found) {
      const Rows existing =
          selectRows(*ctx.db, "SELECT test, sheet, page FROM session_work WHERE id_session=?", {std::int64_t{n}});
      if (existing.count() < 0) {
        errorMessage = existing.error;
        return false;
      }
      // A column already filled in the store wins over the file, which is then only removed.
      if (!f.test.empty() && existing.value(0, "test").empty()) {
        std::unique_ptr<TQuestionBase> test;
        // A personal test that cannot be read stays a file for the
        // administrator to look at; its session is reported as damaged, as
        // before, when the pupil comes back.
        if (!LoadBase(test, f.test.string()) || !test) continue;
        if (!upsertColumn(*ctx.db, "test", n, test->toJson())) {
          errorMessage = "personal test " + f.test.string();
          return false;
        }
      }
      if (!f.sheet.empty() && existing.value(0, "sheet").empty()) {
        std::string text;
        if (lumora::ReadWholeFile(f.sheet.string(), text) &&
            !upsertColumn(*ctx.db, "sheet", n, lumora::Trim(withoutBom(text)))) {
          errorMessage = "saved answers " + f.sheet.string();
          return false;
        }
      }
      if (!f.page.empty() && existing.value(0, "page").empty() && !upsertColumn(*ctx.db, "page", n, f.page)) {
        errorMessage = "result page " + f.page;
        return false;
      }
      // A test file that could not be read left through the continue above, so it is neither
      // counted nor removed.
      if (!f.test.empty()) done.push_back(f.test);
      if (!f.sheet.empty()) done.push_back(f.sheet);
      ++moved;
    }
    return true;
  });
  if (!committed) {
    // The default message covers a transaction refused without a step naming the cause.
    if (errorMessage.empty()) errorMessage = "the store refused the sessions of " + ctx.clientsDir;
    return -1;
  }
  // Only once the rows are durable do the files go; a crash in between
  // leaves both, and the next start finds the rows and removes the files.
  for (const fs::path& file : done) fs::remove(file, ec);
  return moved;
}
