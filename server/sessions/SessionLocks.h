#pragma once
// One mutex per session number, held around the read-merge-write of saved
// answers and around grading, so that two requests (or a request and the
// expiry run) on the same session never interleave. Requests of different
// sessions never wait for each other: a session's mutex exists only while
// someone holds or waits for it.
#include <cstdint>

class SessionLock {
 public:
  explicit SessionLock(std::int32_t session);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  struct Slot;

 private:
  std::int32_t session_;
  Slot* slot_;
};
