#pragma once
// Shared routines of the HTTP front that endpoints use.
#include <string>
#include <string_view>

#include "server/ServerContext.h"

// Content type for the path's extension (case-sensitive); empty if unknown.
std::string mimeTypeOf(std::string_view path);

// Runs a query and makes its answer (tabs as blanks) the reply, as
// "text/plain; charset=utf-8". When sqlText still holds a "|" the reply is
// "ERROR - not all parameters set" and the result false; a store failure to
// open gives "ERROR - params parse error".
bool replyQuery(ServerContext& ctx, const std::string& sqlText, const SqlParams& params,
                HttpReply& reply);
// "MSG " + text as a UTF-8 stream with BOM and closing CR LF.
bool replyMessage(std::string_view text, HttpReply& reply);

bool folderExists(const std::string& path);
bool forceFolders(const std::string& path);
