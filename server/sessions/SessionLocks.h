#pragma once
// One mutex per session number, held around the read-merge-write of saved
// answers and around grading, so that two requests (or a request and the
// expiry run) on the same session never interleave; and one per pupil and
// test, held while a pupil's session is looked up or opened, so that
// parallel requests of one pupil for one test get one session. Requests of
// different sessions (or pupils) never wait for each other: a mutex exists
// only while someone holds or waits for it.
//
// Where several servers share the store (PostgreSQL), the same key is also
// locked in the store, so that a pupil whose requests alternate between
// servers is serialised just the same.
#include <cstdint>

class Database;

class KeyedLock {
 public:
  struct Slot;
  enum class Kind { Session, PupilTest };

  // db: the store whose other servers must respect the lock too; may be null.
  KeyedLock(Kind kind, std::int64_t key, Database* db = nullptr);
  ~KeyedLock();
  KeyedLock(const KeyedLock&) = delete;
  KeyedLock& operator=(const KeyedLock&) = delete;

 private:
  Kind kind_;
  std::int64_t key_;
  Slot* slot_;
  Database* db_;
};

class SessionLock : public KeyedLock {
 public:
  explicit SessionLock(std::int32_t session, Database* db = nullptr) : KeyedLock(Kind::Session, session, db) {}
};

class PupilTestLock : public KeyedLock {
 public:
  PupilTestLock(std::int32_t user, std::int32_t test, Database* db = nullptr)
      : KeyedLock(Kind::PupilTest, (std::int64_t{user} << 32) | static_cast<std::uint32_t>(test), db) {}
};
