#include "platform/Clock.h"

#include <atomic>

namespace varno_nkt {

namespace {

class CSystemClock : public CClockSource {
public:
    int64_t MonotonicMicroseconds() override { return Read(CLOCK_MONOTONIC); }
    int64_t CoarseMonotonicMicroseconds() override { return Read(CLOCK_MONOTONIC_COARSE); }
    int64_t WallMicroseconds() override { return Read(CLOCK_REALTIME); }

private:
    static int64_t Read(clockid_t id) {
        struct timespec ts = {};
        clock_gettime(id, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
};

// Made on first use and never destroyed: framework threads (the connect thread above all) read
// the clock until the process ends, after static destructors have run.
CClockSource& SystemClock() {
    static CSystemClock* clock = new CSystemClock;
    return *clock;
}
std::atomic<CClockSource*> g_installed{nullptr};

} // namespace

CClockSource& CClock::Source() {
    CClockSource* source = g_installed.load(std::memory_order_acquire);
    return source != nullptr ? *source : SystemClock();
}

CClockSource* CClock::SetSource(CClockSource* source) {
    return g_installed.exchange(source, std::memory_order_acq_rel);
}

bool CClock::IsSystemSource() {
    return g_installed.load(std::memory_order_acquire) == nullptr;
}

bool CClock::LocalTime(time_t seconds, struct tm& out) {
    return localtime_r(&seconds, &out) != nullptr;
}

} // namespace varno_nkt
