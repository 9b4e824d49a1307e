/*
 * Turns YYYYMMDD text into a day count: the days of whole years from 1980, then of whole months in
 * the given year, then the day itself, with each part read by position so short text gives zeros.
 */
#include "flow/DateToDays.h"

#include <cstdlib>
#include <cstring>

namespace varno_nkt {

namespace {

constexpr int kFirstYear = 1980;

// The integer value of up to width characters of text starting at offset, never past its end.
int NumberAt(const char* text, size_t length, size_t offset, size_t width) {
    // The buffer is zeroed and the widest read is 4 characters, so atoi always finds a terminator
    // after the copied digits.
    char part[8] = {0};
    if (offset < length) {
        size_t n = length - offset < width ? length - offset : width;
        memcpy(part, text + offset, n);
    }
    return atoi(part);
}

int DaysInMonth(int month, int year) {
    switch (month) {
    case 2:
        return IsLeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

} // namespace

bool IsLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int DateToDays(const char* date) {
    if (date == nullptr) {
        return 0;
    }
    // Capped at 8, so text with no terminator after the date is never read further.
    size_t length = strnlen(date, 8);
    int year = NumberAt(date, length, 0, 4);
    int month = NumberAt(date, length, 4, 2);
    int day = NumberAt(date, length, 6, 2);

    int total = 0;
    for (int y = kFirstYear; y < year; ++y) {
        total += IsLeapYear(y) ? 366 : 365;
    }
    for (int m = 1; m < month; ++m) {
        total += DaysInMonth(m, year);
    }
    // For "19810301": 366 for leap 1980, then 31 for January and 28 for February, then day 1,
    // giving 426.
    return day + total;
}

} // namespace varno_nkt
