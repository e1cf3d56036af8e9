#pragma once
// The one writer of pupils' work. Requests hand it their change (a new
// session, a save, a submission, a close, an expiry); its thread takes
// everything that arrived while the previous commit was running and commits
// it as one transaction, so a disk that needs ~17 ms per sync pays one sync
// for hundreds of changes instead of one each. run() returns only once the
// commit holding the change is durable, so an "OK" to the browser always
// means the change survives a crash; a failed commit fails every change of
// its group. Readers use their own connections and never wait for it.
//
// It needs nothing of the store but Database::Transaction: a transaction
// inside a transaction must nest (a savepoint) on the writer's own thread,
// as it does in SqliteDatabase.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Database;

class GroupCommit {
 public:
  // The work of one request: runs on the writer thread, inside the group's
  // transaction, through the same Database. Returns false (or throws) to
  // refuse its own change; it may run a second time, alone, when another
  // change of its group refused, so it must only write and keep its outputs
  // assignable again.
  using Work = std::function<bool()>;

  explicit GroupCommit(Database& db);
  // Commits what is queued, then stops the thread.
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // True once work's change is committed and synced; false when work refused
  // or the commit failed (nothing of work is in the store then). Called after
  // stop(), it fails at once.
  bool run(const Work& work);

  // Requests waiting for their commit now (the server's "saves waiting for
  // the disk" gauge).
  std::size_t waiting() const;
  // Groups committed or tried since the start, and changes in them.
  std::uint64_t groups() const;
  std::uint64_t changes() const;

  // Commits what is queued and ends the thread; later run() calls fail.
  void stop();

 private:
  struct Item {
    const Work* work = nullptr;
    bool done = false;
    bool ok = false;
  };

  void loop();
  void commit(std::vector<Item*>& group);

  Database& db_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the writer: work arrived or stop
  std::condition_variable done_;  // the requests: a group finished
  std::vector<Item*> queue_;
  std::size_t waiting_ = 0;
  std::uint64_t groups_ = 0;
  std::uint64_t changes_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};
