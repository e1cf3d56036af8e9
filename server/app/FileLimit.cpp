/*
 * Lifts the process's soft open-file limit to its hard limit and reports both values.
 */
#include "server/app/FileLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

FileLimit RaiseOpenFileLimit() {
  FileLimit out;
#ifndef _WIN32
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return out;
  out.known = true;
  out.before = out.after = static_cast<std::uint64_t>(limit.rlim_cur);
  // If the soft limit already equals the hard one, or setrlimit fails, after stays equal to
  // before.
  if (limit.rlim_cur == limit.rlim_max) return out;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) out.after = static_cast<std::uint64_t>(raised.rlim_cur);
#endif
  return out;
}
