/*
 * Checks DateToDays, which reads a YYYYMMDD text into a day number with 1980-01-01 as day 1, and
 * the Gregorian leap-year test beside it.
 */
#include "flow/DateToDays.h"

#include <gtest/gtest.h>

using namespace varno_nkt;

namespace {

TEST(DateToDays, DayNumbers) {
    const struct {
        const char* date;
        int days;
    } cases[] = {
        {"19800101", 1},       {"19801231", 366},    {"19810101", 367},
        {"20201119", 14934},   {"20240301", 16132},  {"20230301", 15766},
        {"20000301", 7366},    {"21000301", 43890},
        // Before 1980 only months and days count.
        {"19700315", 31 + 28 + 15},
        // Short and empty texts read as far as they go.
        {"1980", 0},           {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateToDays(c.date), c.days) << c.date;
    }
    EXPECT_EQ(DateToDays(nullptr), 0);
}

TEST(DateToDays, OnlyTheFirstEightCharactersCount) {
    // Characters beyond the eighth are ignored, so the trailing "999" leaves 14934.
    EXPECT_EQ(DateToDays("20201119999"), 14934);
}

TEST(IsLeapYear, GregorianRule) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_FALSE(IsLeapYear(2023));
}

} // namespace
