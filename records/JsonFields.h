#pragma once
// Field readers and the compact writer shared by the record units.
//
// Two reading styles exist: rows and change objects come from the database
// layer with every value as text, so their readers are lenient; the test file
// is a document of our own, so its reader refuses anything that does not fit.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace lumora::jsonfields {

// Compact one-line text, non-ASCII unescaped; invalid UTF-8 becomes U+FFFD
// instead of throwing, so a stray byte in a name cannot break a reply.
template <class Json>
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lenient readers: an integer from a number or a string of decimal digits;
// anything else, a value that does not fit, or a missing key gives 0.
std::int64_t ReadInt64(const nlohmann::json& object, const char* key);
std::int32_t ReadInt32(const nlohmann::json& object, const char* key);
// A string as it is; missing or null gives empty; another value its JSON text.
std::string ReadText(const nlohmann::json& object, const char* key);

// Strict readers: false when the key is missing or not an integer that fits.
bool TakeInt64(const nlohmann::json& object, const char* key, std::int64_t& out);
bool TakeInt32(const nlohmann::json& object, const char* key, std::int32_t& out);
// Missing or null gives empty; any value but a string is refused.
bool TakeText(const nlohmann::json& object, const char* key, std::string& out);

}  // namespace lumora::jsonfields
