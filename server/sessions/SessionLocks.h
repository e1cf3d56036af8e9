#pragma once
// One mutex per session number, held around the read-merge-write of saved
// answers and around grading, so that two requests (or a request and the
// expiry run) on the same session never interleave; and one per pupil and
// test, held while a pupil's session is looked up or opened, so that
// parallel requests of one pupil for one test get one session. Requests of
// different sessions (or pupils) never wait for each other: a mutex exists
// only while someone holds or waits for it.
#include <cstdint>

class KeyedLock {
 public:
  struct Slot;
  enum class Kind { Session, PupilTest };

  KeyedLock(Kind kind, std::int64_t key);
  ~KeyedLock();
  KeyedLock(const KeyedLock&) = delete;
  KeyedLock& operator=(const KeyedLock&) = delete;

 private:
  Kind kind_;
  std::int64_t key_;
  Slot* slot_;
};

class SessionLock : public KeyedLock {
 public:
  explicit SessionLock(std::int32_t session) : KeyedLock(Kind::Session, session) {}
};

class PupilTestLock : public KeyedLock {
 public:
  PupilTestLock(std::int32_t user, std::int32_t test)
      : KeyedLock(Kind::PupilTest, (std::int64_t{user} << 32) | static_cast<std::uint32_t>(test)) {}
};
