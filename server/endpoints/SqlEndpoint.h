#pragma once
// \sql.jsn: a read-only query from a trusted tool, guarded by a hash that
// only holders of the two check words can make.
//
// Settings (server.ini):
//   sql/enabled  "1" switches the endpoint on; otherwise every request is
//                answered "ERROR - access denied" with status 403.
//   sql/word1    the check word before the length (five letters)
//   sql/word2    the check word after the length (six letters)
// There are no built-in words: while either is unset no hash is valid.
#include <string>

#include "server/ServerContext.h"

// The request passes when hash, less its first and last four characters,
// is the MD5 text digest of word1 + length + word2, the length in
// characters of sql, or that length less its line breaks.
bool checkHash(const ServerSettings& settings, const std::string& sql, const std::string& hash);

void HandleSqlEndpoint(ServerContext& ctx, const HttpRequest& request, HttpReply& reply);
