#pragma once
// The connections of one SQLite database: one per worker thread (and a
// second, read-only one on a thread that answers an outside query), opened
// on first use and all closed at once when the database disconnects.
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/store/SqliteConnection.h"

namespace lumora::sqlite {

class ConnectionPool {
 public:
  ConnectionPool() = default;
  ~ConnectionPool() { disconnect(); }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Checks that path opens as a database and sets it to WAL; from then on
  // threads open their own connections to it. On failure the open error.
  bool connect(const std::string& path, std::string& errorMessage);
  // Closes every thread's connection, waiting for a statement in progress.
  void disconnect();

  // Runs task(conn) on the calling thread's connection, locked; retries
  // once when a concurrent disconnect closed it between look-up and lock.
  // Throws std::runtime_error with the open error when there is none.
  template <class Task>
  bool withConnection(bool readOnly, Task&& task) {
    for (int attempt = 0;; ++attempt) {
      auto conn = acquire(readOnly);
      std::lock_guard lock(conn->mutex);
      if (!conn->closed()) return task(*conn);
      if (attempt > 0) throw std::runtime_error("the database was disconnected");
    }
  }

 private:
  // The calling thread's connection, opened on first use.
  std::shared_ptr<Connection> acquire(bool readOnly);

  std::mutex mutex_;
  std::string path_;
  std::uint64_t generation_ = 0;  // 0 while disconnected
  std::vector<std::weak_ptr<Connection>> connections_;
};

}  // namespace lumora::sqlite
