#include "server/store/SqliteConnectionPool.h"

#include <atomic>
#include <unordered_map>

#include "server/store/StoreErrors.h"

namespace lumora::sqlite {

namespace {

using lumora::store::OpenError;

// Connect generations come from one process-wide counter and are never
// reused, so a thread can never pick up a connection of a disconnected or
// destroyed pool, not even one that had the same address.
std::atomic<std::uint64_t> nextGeneration{1};

// This thread's open connections by generation (read-only ones at odd keys).
// They close when the thread ends or when their pool disconnects.
thread_local std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> threadConnections;

}  // namespace

bool ConnectionPool::connect(const std::string& path, std::string& errorMessage) {
  disconnect();
  std::string message;
  auto probe = Connection::Open(path, false, message);
  // WAL is a property of the file: set once here, every connection then uses it.
  if (probe && !probe->exec("PRAGMA journal_mode=WAL;", message)) probe.reset();
  if (!probe) {
    errorMessage = OpenError(path, message);
    std::lock_guard lock(mutex_);
    path_ = path;
    return false;
  }
  std::lock_guard lock(mutex_);
  path_ = path;
  generation_ = nextGeneration.fetch_add(1);
  return true;
}

void ConnectionPool::disconnect() {
  std::vector<std::weak_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    generation_ = 0;
    open.swap(connections_);
  }
  for (auto& weak : open) {
    if (auto conn = weak.lock()) {
      std::lock_guard lock(conn->mutex);  // waits for a statement in progress
      conn->close();
    }
  }
}

std::shared_ptr<Connection> ConnectionPool::acquire(bool readOnly) {
  std::uint64_t generation;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    path = path_;
  }
  if (generation == 0) throw std::runtime_error(OpenError(path, "the database is not connected"));
  const std::uint64_t key = generation * 2 + (readOnly ? 1 : 0);
  if (auto it = threadConnections.find(key); it != threadConnections.end() && !it->second->closed())
    return it->second;
  std::erase_if(threadConnections, [](const auto& entry) { return entry.second->closed(); });

  std::string message;
  auto conn = Connection::Open(path, readOnly, message);
  if (!conn) throw std::runtime_error(OpenError(path, message));
  {
    std::lock_guard lock(mutex_);
    if (generation_ != generation)
      throw std::runtime_error(OpenError(path, "the database was disconnected"));
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(conn);
  }
  threadConnections[key] = conn;
  return conn;
}

}  // namespace lumora::sqlite
