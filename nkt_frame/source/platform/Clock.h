// Where the framework reads time: a monotonic clock for timers, heartbeats and rate windows, and
// local wall time for log stamps. Tests install their own source to move time by hand.
#pragma once

#include <cstdint>
#include <ctime>

namespace varno_nkt {

class CClockSource {
public:
    virtual ~CClockSource() = default;
    // Microseconds from a fixed, arbitrary origin; never goes back.
    virtual int64_t MonotonicMicroseconds() = 0;
    // The same clock as last ticked, a few milliseconds behind at most, for a caller that reads
    // it very often; never goes back.
    virtual int64_t CoarseMonotonicMicroseconds() { return MonotonicMicroseconds(); }
    // Microseconds since the epoch.
    virtual int64_t WallMicroseconds() = 0;
};

class CClock {
public:
    // The source in use: the system's unless one was installed.
    static CClockSource& Source();
    // Installs a source (null: the system's again) and returns the one it replaces. The caller
    // keeps it alive while it is installed.
    static CClockSource* SetSource(CClockSource* source);
    // False while another source is installed: its time need not pass as real time does, so a
    // sleep cannot be measured on it.
    static bool IsSystemSource();

    static int64_t MonotonicMicroseconds() { return Source().MonotonicMicroseconds(); }
    static int64_t MonotonicMilliseconds() { return Source().MonotonicMicroseconds() / 1000; }
    static int64_t CoarseMonotonicMilliseconds() {
        return Source().CoarseMonotonicMicroseconds() / 1000;
    }
    static int64_t WallMicroseconds() { return Source().WallMicroseconds(); }
    static time_t WallSeconds() { return static_cast<time_t>(Source().WallMicroseconds() / 1000000); }

    // Broken-down local time of a wall time in seconds; false when it cannot be represented.
    static bool LocalTime(time_t seconds, struct tm& out);
};

} // namespace varno_nkt
