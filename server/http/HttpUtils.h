#pragma once
// Reply helpers of the HTTP front: content types and message replies.
#include <string>
#include <string_view>

#include "server/http/HttpTypes.h"

// Content type for the path's extension (case-sensitive); empty if unknown.
std::string mimeTypeOf(std::string_view path);

// "MSG " + text as a UTF-8 stream with BOM and closing CR LF.
bool replyMessage(std::string_view text, HttpReply& reply);
