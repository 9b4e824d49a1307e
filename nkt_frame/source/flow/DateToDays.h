// Day numbers of trading days: the communication-phase number of the counter flows.
#pragma once

namespace varno_nkt {

// The Gregorian rule: divisible by 400, or by 4 and not by 100.
bool IsLeapYear(int year);

// Day number of a date written YYYYMMDD, 1980-01-01 being day 1. Years before 1980 count as 1980.
// A short or null text reads as far as it goes (missing parts count as 0).
int DateToDays(const char* date);

} // namespace varno_nkt
