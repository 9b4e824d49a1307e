/*
 * Checks that the current logger is the standard-output one and that its Output reaches the
 * descriptor without going through stdio buffers. It also checks that FormatLogLine and
 * WriteLogLine build a line from the manual clock's wall time, host, program, the two numbers and
 * the event text. FormatLogLine returns the character count, cuts the line to the buffer while
 * still ending it, and returns -1 for a zero-size buffer without touching it.
 */
#include "event/Logger.h"
#include "support/ChildProcess.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

using namespace varno_nkt;
using korv_test::CManualClock;
using korv_test::RunInChild;

namespace {

// 5 March 2024, 07:08:09 local time.
int64_t KnownLocalSeconds() {
    // tm_isdst -1 lets mktime decide daylight saving itself, so the seconds map back to 07:08:09
    // in whatever local zone the test runs.
    struct tm local = {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

// The expected line is the time, then host and program, then the two numbers as "5[42]", then the
// event and text joined by a space.
const std::string kKnownLine = "Mar 05 07:08:09 host prog 5[42]: event text\n";

TEST(Logger, LoadMakesTheStandardOutputLoggerCurrent) {
    EXPECT_NE(dynamic_cast<CStdLogger*>(CurrentLogger()), nullptr);
}

// The child ends without flushing stdio: what arrives went past it, through the library's queue.
TEST(Logger, StandardOutputLoggerWritesPastStdio) {
    auto r = RunInChild([] {
        CurrentLogger()->Output("value=%d %s\n", 7, "seen");
        korv_test::ExitChild(0);
    });
    EXPECT_EQ(r.out, "value=7 seen\n");
}

TEST(Logger, LogLineCarriesLocalTimeAndItsFields) {
    CManualClock clock;
    // The formatted time comes from this clock, which is why the expected line can hold a fixed
    // date.
    clock.SetWallSeconds(KnownLocalSeconds());
    char line[256];
    // The return value is the number of characters in the line, not counting the terminating zero.
    EXPECT_EQ(FormatLogLine(line, sizeof line, "host", "prog", 5, 42, "event", "text"),
              static_cast<int>(kKnownLine.size()));
    EXPECT_EQ(line, kKnownLine);

    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteLogLine(file, "host", "prog", 5, 42, "event", "text"),
              static_cast<int>(kKnownLine.size()));
    rewind(file);
    char back[256] = {};
    ASSERT_NE(fgets(back, sizeof back, file), nullptr);
    fclose(file);
    EXPECT_EQ(back, kKnownLine);
}

TEST(Logger, LogLineIsCutToItsBufferAndAlwaysEnded) {
    CManualClock clock;
    clock.SetWallSeconds(KnownLocalSeconds());
    // Twenty characters plus the terminator; the '#' fill would show if the terminator were
    // missing.
    char line[21];
    memset(line, '#', sizeof line);
    EXPECT_EQ(FormatLogLine(line, sizeof line, "host", "prog", 5, 42, "event", "text"), 20);
    EXPECT_EQ(std::string(line), kKnownLine.substr(0, 20));
    // Size 0 gives -1, and line[0] still holds the 'M' from the previous call.
    EXPECT_EQ(FormatLogLine(line, 0, "host", "prog", 5, 42, "event", "text"), -1);
    EXPECT_EQ(line[0], 'M');  // a buffer of no size is left alone
}

} // namespace
