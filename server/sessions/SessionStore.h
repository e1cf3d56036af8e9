#pragma once
// A pupil's live work in the store: the table session_work keeps, per
// session number, the drawn personal test (its base document, the JSON
// that clients/<n>.cld held scrambled), the latest saved answer sheet (the
// JSON clients/<n>.ans held) and the file name of the result page once it
// is written. The row outlives the session row, as the files did: the
// personal test's token alone opens the result page later.
//
// Writes happen inside a GroupCommit work (or a caller's transaction);
// reads come from the caller's own connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/QuestionBase.h"
#include "server/ServerContext.h"

// Runs work as one change of the pupils' work: through ctx.writer, the group
// committer, when the server has one, else in a transaction of its own on
// this thread. True once the change is durable.
bool commitPupilWork(ServerContext& ctx, const std::function<bool()>& work);

// Inserts the row of session n with its personal test; inside a commit.
bool insertPersonalTest(ServerContext& ctx, std::int32_t n, const TQuestionBase& test);
// The personal test of session n, from ctx.personalTests or the store;
// null when the session has none.
std::shared_ptr<const TQuestionBase> personalTest(ServerContext& ctx, std::int32_t n);
// Puts a personal test just stored into ctx.personalTests.
void rememberPersonalTest(ServerContext& ctx, std::int32_t n, std::shared_ptr<const TQuestionBase> test);

// Personal tests read from the store, by session number. A personal test
// never changes once stored, so a remembered one stays right; the most
// recently used are kept.
class PersonalTestCache {
 public:
  explicit PersonalTestCache(std::size_t capacity = 20000) : capacity_(capacity) {}
  std::shared_ptr<const TQuestionBase> find(std::int32_t n);
  void put(std::int32_t n, std::shared_ptr<const TQuestionBase> test);
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<const TQuestionBase> test;
    std::atomic<std::uint64_t> lastUse{0};
  };
  const std::size_t capacity_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::int32_t, Entry> entries_;
  std::atomic<std::uint64_t> clock_{0};
};

// The latest saved sheet of session n (JSON, no byte order mark), empty
// when none was saved; false when the store could not be read.
bool readSavedSheet(ServerContext& ctx, std::int32_t n, std::string& sheet);
// Replaces the saved sheet of session n; inside a commit.
bool writeSavedSheet(ServerContext& ctx, std::int32_t n, const std::string& sheet);

// The result page's file name (in html/results) of session n, empty when
// none was written.
std::string resultPageName(ServerContext& ctx, std::int32_t n);
// Records it; inside a commit.
bool writeResultPageName(ServerContext& ctx, std::int32_t n, const std::string& name);

// Moves the personal tests and saved sheets of an older installation
// (clients/<n>.cld, clients/<n>.ans) into the store, with the names of
// their result pages (html/results/<n>-<token>.html), in one transaction,
// and removes the files once it is committed. Sessions already in the store
// keep what the store holds. Returns the number of sessions moved, -1 when
// the store refused (the files stay and the next start tries again).
int moveSessionFilesIntoStore(ServerContext& ctx, std::string& errorMessage);
