#pragma once
// The process's limit on open files: every connection, idle keep-alive ones
// included, holds one.
#include <cstdint>

struct FileLimit {
  bool known = false;        // false where the system has no such limit
  std::uint64_t before = 0;  // the soft limit as inherited
  std::uint64_t after = 0;   // the soft limit now
};

// Raises the soft limit to the hard one.
FileLimit RaiseOpenFileLimit();
