#pragma once
// Time in the units the stored files and tables use.
#include <cstdint>
#include <ctime>
#include <string>

namespace lumora {

// Local date and time as a day number: whole days since 30 December 1899
// plus the elapsed fraction of the day.
double NowAsDayNumber();
double DayNumberFromLocal(std::time_t t);

// Whole seconds since 1 January 1970 00:00 local time.
std::int64_t ServerSecondsNow();

// "dd.MM.yyyy HH:mm:ss" of a day number.
std::string DayNumberToText(double day);

}  // namespace lumora
