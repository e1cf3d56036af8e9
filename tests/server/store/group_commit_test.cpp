// The group committer on a real SQLite file: many concurrent changes in few
// transactions, each request seeing its own change once answered; a failed
// commit failing every request of its group; a refused change failing
// alone; a full disk; and a kill -9 in the middle of groups losing nothing
// that was acknowledged and leaving nothing half-written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/store/Database.h"
#include "server/store/GroupCommit.h"
#include "server/store/RowUtils.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"

namespace fs = std::filesystem;
using namespace lumora::test;

namespace {

bool exec(Database& db, const std::string& sql, const SqlParams& params) {
  std::string answer;
  return db.ExecSQL(sql, params, answer);
}

// One pupil's change as the sessions code makes it: two statements that
// belong together (the row, then its sheet).
bool writePair(Database& db, std::int64_t n, const std::string& sheet) {
  return exec(db, "INSERT INTO session_work(id_session, test) VALUES(?, ?)", {n, "test " + std::to_string(n)}) &&
         exec(db, "UPDATE session_work SET sheet=? WHERE id_session=?", {sheet, n});
}

// Forwards to a real store; its outermost transactions run their work and
// then fail as a commit that the disk refused would, rolling it all back.
class FailingCommits : public Database {
 public:
  explicit FailingCommits(Database& real) : real_(real) {}
  bool Connect(const std::string& path, std::string& error) override { return real_.Connect(path, error); }
  void Disconnect() override { real_.Disconnect(); }
  bool SelectSQL(const std::string& s, const SqlParams& p, std::string& a) override { return real_.SelectSQL(s, p, a); }
  Rows SelectRows(const std::string& s, const SqlParams& p) override { return real_.SelectRows(s, p); }
  bool InsertSQL(const std::string& s, const SqlParams& p, std::string& a) override { return real_.InsertSQL(s, p, a); }
  bool ExecSQL(const std::string& s, const SqlParams& p, std::string& a) override { return real_.ExecSQL(s, p, a); }
  bool justExecSQL(const std::string& s) override { return real_.justExecSQL(s); }
  bool ReadOnlySelect(const std::string& s, std::string& a) override { return real_.ReadOnlySelect(s, a); }
  bool Transaction(const std::function<bool()>& work) override {
    thread_local int depth = 0;
    if (depth > 0) return real_.Transaction(work);
    ++depth;
    real_.Transaction([&] {
      work();
      return false;
    });
    --depth;
    return false;
  }

 private:
  Database& real_;
};

// Request 1 goes first and holds its group open until all the others wait,
// so that they all arrive during one commit and must share the next one.
class HeldFirstGroup {
 public:
  HeldFirstGroup(GroupCommit& writer, int requests) : writer_(writer), requests_(requests) {}
  // Before run(): the others start once request 1's change is running.
  void queue(int i) {
    if (i != 1)
      while (!running_.load()) std::this_thread::yield();
  }
  // Inside the change.
  void hold(int i) {
    if (i != 1 || running_.exchange(true)) return;
    while (writer_.waiting() < static_cast<std::size_t>(requests_)) std::this_thread::yield();
  }

 private:
  GroupCommit& writer_;
  int requests_;
  std::atomic<bool> running_{false};
};

class GroupCommitTest : public ::testing::Test {
 protected:
  void SetUp() override { db = makeCatalogue(root.path() / "database.dbs"); }

  int rowsOf(const std::string& where = "1=1") {
    return std::stoi(selectRows(*db, "SELECT Count(*) AS n FROM session_work WHERE " + where).value(0, "n"));
  }

  TempRoot root;
  std::unique_ptr<Database> db;
};

TEST_F(GroupCommitTest, ConcurrentChangesShareCommitsAndEachSeesItsOwn) {
  constexpr int kRequests = 64;
  GroupCommit writer(*db);
  HeldFirstGroup first(writer, kRequests);
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int i = 1; i <= kRequests; ++i) {
    threads.emplace_back([&, i] {
      const std::string sheet = "sheet " + std::to_string(i);
      first.queue(i);
      const bool ok = writer.run([&] {
        first.hold(i);
        return writePair(*db, i, sheet);
      });
      ASSERT_TRUE(ok) << i;
      // Answered means committed: this thread's own connection reads it.
      if (selectRows(*db, "SELECT sheet FROM session_work WHERE id_session=?", {std::int64_t{i}}).value(0, "sheet") ==
          sheet)
        ++seen;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.load(), kRequests);
  EXPECT_EQ(rowsOf(), kRequests);
  EXPECT_EQ(writer.changes(), static_cast<std::uint64_t>(kRequests));
  EXPECT_EQ(writer.groups(), 2u) << "one group for the first change, one for all that arrived meanwhile";
  EXPECT_EQ(writer.waiting(), 0u);
}

TEST_F(GroupCommitTest, FailedCommitFailsEveryRequestOfTheGroup) {
  FailingCommits failing(*db);
  GroupCommit writer(failing);
  constexpr int kRequests = 16;
  std::latch ready(kRequests);
  std::atomic<int> refusedAnswers{0};
  std::vector<std::thread> threads;
  for (int i = 1; i <= kRequests; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      if (!writer.run([&] { return writePair(*db, i, "s"); })) ++refusedAnswers;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refusedAnswers.load(), kRequests);
  EXPECT_EQ(rowsOf(), 0) << "nothing of a failed group is stored";
}

TEST_F(GroupCommitTest, RefusedChangeFailsAloneAndTheWriterGoesOn) {
  GroupCommit writer(*db);
  // A change that refuses after writing half of itself, and one that
  // throws, beside good ones in the same group.
  constexpr int kRequests = 12;
  HeldFirstGroup first(writer, kRequests);
  std::vector<int> answers(kRequests + 1, -1);
  std::vector<std::thread> threads;
  for (int i = 1; i <= kRequests; ++i) {
    threads.emplace_back([&, i] {
      first.queue(i);
      answers[i] = writer.run([&] {
        first.hold(i);
        if (i == 5) return exec(*db, "INSERT INTO session_work(id_session) VALUES(5)", {}) && false;
        if (i == 7) throw std::runtime_error("bad sheet");
        return writePair(*db, i, "ok");
      });
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i <= kRequests; ++i) EXPECT_EQ(answers[i], i == 5 || i == 7 ? 0 : 1) << i;
  EXPECT_EQ(rowsOf(), kRequests - 2);
  EXPECT_EQ(rowsOf("id_session IN (5, 7)"), 0) << "the refused change left no half of itself";
  EXPECT_TRUE(writer.run([&] { return writePair(*db, 100, "later"); }));
}

TEST_F(GroupCommitTest, FullDiskFailsTheSavesWithoutHalfRows) {
  GroupCommit writer(*db);
  // The file may not grow beyond what it holds now: every sizeable change
  // fails the way it does on a full disk.
  ASSERT_TRUE(writer.run([&] {
    const std::string pages = selectRows(*db, "PRAGMA page_count").value(0, "page_count");
    return db->justExecSQL("PRAGMA max_page_count=" + pages);
  }));
  const std::string big(64 * 1024, 'x');
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 1; i <= 8; ++i)
    threads.emplace_back([&, i] {
      if (writer.run([&] { return writePair(*db, i, big); })) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 0);
  EXPECT_EQ(rowsOf(), 0);
}

TEST_F(GroupCommitTest, StoppedWriterRefusesAtOnce) {
  GroupCommit writer(*db);
  writer.stop();
  EXPECT_FALSE(writer.run([&] { return writePair(*db, 1, "late"); }));
  EXPECT_EQ(rowsOf(), 0);
}

// A child process commits changes from many threads and reports each one
// acknowledged on a pipe; it is killed with SIGKILL in the middle. After a
// fresh open every acknowledged change is there, whole, and no change is
// there in part.
TEST_F(GroupCommitTest, KillDuringGroupsKeepsEveryAcknowledgedChangeWhole) {
  const fs::path file = root.path() / "database.dbs";
  db->Disconnect();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    auto store = CreateSqliteDatabase();
    std::string error;
    if (!store->Connect(file.string(), error)) _exit(3);
    GroupCommit writer(*store);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&, t] {
        for (std::int64_t k = 0;; ++k) {
          const std::int64_t n = 1 + t + 16 * k;
          const std::string sheet(2000 + n % 500, static_cast<char>('a' + n % 26));
          if (!writer.run([&] { return writePair(*store, n, sheet); })) _exit(4);
          const std::string line = std::to_string(n) + "\n";
          if (write(pipeFds[1], line.data(), line.size()) < 0) _exit(5);
        }
      });
    for (auto& t : threads) t.join();
    _exit(0);
  }
  close(pipeFds[1]);
  FILE* acks = fdopen(pipeFds[0], "r");
  std::set<std::int64_t> acknowledged;
  char line[64];
  while (acknowledged.size() < 3000 && fgets(line, sizeof line, acks)) acknowledged.insert(std::stoll(line));
  kill(child, SIGKILL);
  // Acknowledgements already in the pipe were given before the kill.
  while (fgets(line, sizeof line, acks)) acknowledged.insert(std::stoll(line));
  fclose(acks);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
  ASSERT_GE(acknowledged.size(), 3000u);

  auto reopened = CreateSqliteDatabase();
  std::string error;
  ASSERT_TRUE(reopened->Connect(file.string(), error)) << error;
  const Rows rows = selectRows(*reopened, "SELECT id_session, test, sheet FROM session_work");
  ASSERT_GE(rows.count(), 0) << rows.error;
  std::set<std::int64_t> present;
  for (int r = 0; r < rows.count(); ++r) {
    const std::int64_t n = std::stoll(rows.value(r, "id_session"));
    present.insert(n);
    EXPECT_EQ(rows.value(r, "test"), "test " + std::to_string(n));
    EXPECT_EQ(rows.value(r, "sheet"), std::string(2000 + n % 500, static_cast<char>('a' + n % 26)))
        << "session " << n << " is there in part";
  }
  for (std::int64_t n : acknowledged) EXPECT_TRUE(present.count(n)) << "acknowledged change " << n << " lost";
  reopened->Disconnect();
}

}  // namespace
