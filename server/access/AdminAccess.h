#pragma once
// server/access: who may do what. AdminAccess holds the administrator key and
// the access decision; IniFile reads server.ini, the operator's settings.
//
// Who may administer the server. The .cmd endpoints, \sql.jsn and the report
// pages (which show right answers) answer only a request from the server's
// own machine, or one that carries the administrator key; everyone else gets
// 403 "ERROR - access denied". Pupils' endpoints and result pages stay open.
//
// Settings (server.ini, section [admin]):
//   key_salt        16 random bytes, hexadecimal
//   key_hash        PBKDF2-HMAC-SHA256 of the key with that salt, hexadecimal
//   key_iterations  its iteration count
//   trust_loopback  "0" stops trusting loopback peers (a reverse proxy on
//                   the same machine makes every request look local)
// Without a key only the server's own machine administers. The key itself is
// never stored or logged.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http/ReplyTexts.h"
#include "server/ServerContext.h"

// The request's key: the header X-Lumora-Key, else the parameter "key".
inline constexpr std::string_view kAdminKeyHeader = "x-lumora-key";
inline constexpr std::string_view kAdminKeyParam = "key";

inline constexpr std::string_view kTooManyKeys = "ERROR - too many wrong keys, try again later";

// Throttled: the address is waiting out its wrong keys, or is already having
// a key checked, or every key check slot is busy; refused without deriving.
enum class AdminCheck { Allowed, Denied, Throttled };
AdminCheck CheckAdminAccess(const ServerContext& ctx, const HttpRequest& request);
bool AdminAllowed(const ServerContext& ctx, const HttpRequest& request);

// Slow key derivations run by this process so far.
std::uint64_t AdminKeyDerivations();

// The handler, run only for a request AdminAllowed lets through; a
// throttled one gets 429 with kTooManyKeys, a denied one 403.
EndpointHandler RequireAdmin(EndpointHandler handler);

// Status 403 with the body "ERROR - access denied".
void DenyAdminAccess(HttpReply& reply);

// For the router's static files: true when the normalised path ("\a\b.c")
// lies under html/reports/, or under html/results/ without a pupil's result
// name, whatever empty or "." elements lead to it.
bool IsAdminOnlyPath(std::string_view normalisedPath);
// "<session>-<32 hex digits>.html": the name of a pupil's result page.
bool IsPupilResultName(std::string_view name);

// Derives a fresh salted digest of key and writes it into
// <programDir>/server.ini, replacing only the key_* entries of [admin] and
// keeping the rest of the file. A server running in this process uses the
// new key at once; one in another process within a few seconds, as it looks
// at server.ini's time and size at most every two seconds. False with error set when the key is shorter than 8
// characters or the file cannot be written.
bool SetAdminKey(const std::string& programDir, const std::string& key, std::string& error);
