/*
 * Checks that CClock reads through one installable source. Constructing a CManualClock installs it
 * as that source, and destroying it puts back whatever was installed before, so manual clocks nest
 * like a stack and end with the system source. The remaining tests check the system monotonic
 * clock against itself, and LocalTime against mktime.
 */
#include "platform/Clock.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace varno_nkt;
using korv_test::CManualClock;

namespace {

TEST(Clock, InstalledSourceFeedsEveryReaderUntilRemoved) {
    CClockSource* system = &CClock::Source();
    {
        // Arguments are monotonic microseconds and wall microseconds. The coarser reads truncate,
        // so 5'000'250 µs reads as 5'000 ms and the wall value reads as 1'700'000'000 s.
        CManualClock clock(5'000'250, 1'700'000'000'123'456);
        EXPECT_EQ(&CClock::Source(), &clock);
        EXPECT_EQ(CClock::MonotonicMicroseconds(), 5'000'250);
        EXPECT_EQ(CClock::MonotonicMilliseconds(), 5'000);
        EXPECT_EQ(CClock::WallMicroseconds(), 1'700'000'000'123'456);
        EXPECT_EQ(CClock::WallSeconds(), 1'700'000'000);
        // 5'000 ms plus 1'500 ms gives 6'500 ms, and the extra 250 µs is still dropped by the
        // millisecond read.
        clock.AdvanceMilliseconds(1'500);
        EXPECT_EQ(CClock::MonotonicMilliseconds(), 6'500);
        {
            // The inner clock shadows the outer one for its scope. On destruction it restores the
            // outer clock, not the system source.
            CManualClock inner(1, 2);
            EXPECT_EQ(CClock::MonotonicMicroseconds(), 1);
        }
        EXPECT_EQ(&CClock::Source(), &clock);
    }
    // Removing the last manual clock brings back the source seen before any was installed.
    EXPECT_EQ(&CClock::Source(), system);
}

TEST(Clock, SystemMonotonicClockNeverGoesBack) {
    // Reads the real clock 10000 times. ASSERT stops at the first backward step instead of
    // reporting every later one.
    int64_t last = CClock::MonotonicMicroseconds();
    for (int i = 0; i < 10000; ++i) {
        int64_t now = CClock::MonotonicMicroseconds();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Clock, LocalTimeIsTheInverseOfMktime) {
    struct tm given = {};
    // tm_year counts from 1900 and tm_mon from zero, so this is the fifth of the third month. The
    // check below expects 124, which is 2024 − 1900.
    given.tm_year = 2024 - 1900;
    given.tm_mon = 2;
    given.tm_mday = 5;
    given.tm_hour = 7;
    given.tm_min = 8;
    given.tm_sec = 9;
    // -1 lets mktime work out daylight saving itself, so the round trip matches in any local zone.
    given.tm_isdst = -1;
    time_t seconds = mktime(&given);
    struct tm back = {};
    ASSERT_TRUE(CClock::LocalTime(seconds, back));
    EXPECT_EQ(back.tm_year, 124);
    EXPECT_EQ(back.tm_mon, 2);
    EXPECT_EQ(back.tm_mday, 5);
    EXPECT_EQ(back.tm_hour, 7);
    EXPECT_EQ(back.tm_min, 8);
    EXPECT_EQ(back.tm_sec, 9);
}

} // namespace
