#pragma once
// Where a session's files live: those written once at its end. Its live
// work (personal test, saved sheet) is in the store, see SessionStore.h.
#include <cstdint>
#include <string>

#include "server/ServerContext.h"

inline std::string gradedSheetPath(const ServerContext& ctx, std::int32_t n) {
  return ctx.resdataDir + std::to_string(n) + ".res";
}
// The pupil's result page is public but its name cannot be guessed: the
// session number, "-" and a random token (see Grading.cpp).
inline std::string resultPagePath(const ServerContext& ctx, std::int32_t n, const std::string& token) {
  return ctx.htmlDir + "results/" + std::to_string(n) + "-" + token + ".html";
}
inline std::string reportPagePath(const ServerContext& ctx, std::int32_t n) {
  return ctx.htmlDir + "reports/" + std::to_string(n) + ".html";
}
