#pragma once
// How a file kept in memory goes out: compressed when the browser accepts
// gzip, with its validators, or as "304 Not Modified" when the browser's
// copy is current.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http/HttpTypes.h"
#include "server/http/StaticFileCache.h"

// Adds the file's headers to reply (and status 304 when the request's
// If-None-Match or If-Modified-Since shows the browser's copy is current)
// and gives the bytes to send: compressed, as on disk, or none for 304.
StaticFileCache::Bytes FileReplyBody(const HttpRequest& request, const StaticFileCache::FilePtr& file,
                                     HttpReply& reply);

// True when an Accept-Encoding value accepts gzip (by name or "*", q > 0).
bool AcceptsGzip(std::string_view acceptEncoding);
// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970 (UTC), and back;
// false for any other form.
std::string HttpDate(std::int64_t seconds);
bool ParseHttpDate(std::string_view text, std::int64_t& seconds);
