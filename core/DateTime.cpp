/*
 * Converts between time_t, local-time day numbers and display text. localSeconds shifts a UTC
 * time_t by the local offset in force at that moment, and both the day number and ServerSecondsNow
 * derive from it. DayNumberToText turns a day number back into a date and time without consulting
 * any time zone.
 */
#include "core/DateTime.h"

#include <cmath>
#include <cstdio>

namespace lumora {
namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDay = 25569.0;

std::int64_t localSeconds(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  // tm_gmtoff includes daylight saving, so the result is local wall-clock seconds counted from the
  // epoch.
  return static_cast<std::int64_t>(t) + local.tm_gmtoff;
}

}  // namespace

double DayNumberFromLocal(std::time_t t) {
  // Example: 1970-01-02 12:00 local is 129600 seconds, giving 25569 + 129600 / 86400 = 25570.5.
  return kUnixEpochDay + static_cast<double>(localSeconds(t)) / 86400.0;
}

double NowAsDayNumber() { return DayNumberFromLocal(std::time(nullptr)); }

std::int64_t ServerSecondsNow() { return localSeconds(std::time(nullptr)); }

std::string DayNumberToText(double day) {
  // Round to whole seconds first so 23:59:59.9999 never prints as 24:00:00.
  const auto seconds = static_cast<std::int64_t>(std::llround((day - kUnixEpochDay) * 86400.0));
  // Floor division: -1 second gives days -1 and rest 86399, that is 23:59:59 of the previous day.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  std::int64_t rest = seconds - days * 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // The computed year starts in March, so January and February belong to the next calendar year.
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", static_cast<int>(d),
                static_cast<int>(m), static_cast<int>(y), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

}  // namespace lumora
