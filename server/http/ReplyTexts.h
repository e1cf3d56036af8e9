#pragma once
// The fixed reply texts more than one part of the server sends, each
// defined once so that a client sees the same words whichever part refused.
#include <string_view>

// A handler failed part-way: what the browser shows instead of a reply.
inline constexpr std::string_view kHandlingError = "MSG Ошибка обработки соединения";
// Parameters that cannot be read (or exceed the decoder's limits).
inline constexpr std::string_view kParamsParseError = "ERROR - params parse error";
// An administrator's request without the right key (status 403).
inline constexpr std::string_view kAccessDenied = "ERROR - access denied";
