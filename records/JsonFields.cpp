/*
 * Implements the two reading styles over one lookup, member, which gives nullptr for a missing key
 * or a non-object. Read* fold every failure into 0 or empty. Take* report failure and leave out
 * untouched, so a strict caller's defaults survive a refused value. integerValue is the common
 * integer test: signed and unsigned JSON integers pass when they fit in 64 signed bits, and floats
 * and strings never do.
 */
#include "records/JsonFields.h"

#include <cmath>
#include <limits>

#include "core/Text.h"

namespace lumora::jsonfields {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Any JSON integer that fits in 64 signed bits.
bool integerValue(const nlohmann::json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // An unsigned 2^63 or larger has no int64 form and is refused instead of wrapping to a
    // negative value.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

bool fitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::int64_t ReadInt64(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) return 0;
  std::int64_t v = 0;
  if (integerValue(*value, v)) return v;
  if (value->is_number_float()) {
    // A fractional number is cut towards zero, as an integer read of it would.
    const double d = std::trunc(value->get<double>());
    // 2^63 itself is out of range, so compare against it exclusively.
    if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
    return 0;
  }
  if (value->is_string() && ParseInt64(value->get_ref<const std::string&>(), v)) return v;
  return 0;
}

std::int32_t ReadInt32(const nlohmann::json& object, const char* key) {
  const std::int64_t v = ReadInt64(object, key);
  // A JSON 3000000000 fits 64 bits but not 32, so it reads as 0, not as a wrapped value.
  return fitsInt32(v) ? static_cast<std::int32_t>(v) : 0;
}

std::string ReadText(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  // A number 5 becomes "5", true becomes "true", and an object becomes its compact JSON.
  return Dump(*value);
}

bool TakeInt64(const nlohmann::json& object, const char* key, std::int64_t& out) {
  const auto* value = member(object, key);
  // A string "12" or a number 12.0 is refused here, unlike in ReadInt64.
  return value && integerValue(*value, out);
}

bool TakeInt32(const nlohmann::json& object, const char* key, std::int32_t& out) {
  std::int64_t v = 0;
  if (!TakeInt64(object, key, v) || !fitsInt32(v)) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool TakeText(const nlohmann::json& object, const char* key, std::string& out) {
  const auto* value = member(object, key);
  if (!value || value->is_null()) {
    out.clear();
    return true;
  }
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

}  // namespace lumora::jsonfields
