// A clock that moves only when the test says so, installed for the life of the object.
#pragma once

#include "platform/Clock.h"

#include <atomic>

namespace korv_test {

class CManualClock : public varno_nkt::CClockSource {
public:
    explicit CManualClock(int64_t monotonicMicroseconds = 0, int64_t wallMicroseconds = 0)
        : m_monotonic(monotonicMicroseconds), m_wall(wallMicroseconds),
          m_previous(varno_nkt::CClock::SetSource(this)) {}
    ~CManualClock() override { varno_nkt::CClock::SetSource(m_previous); }
    CManualClock(const CManualClock&) = delete;
    CManualClock& operator=(const CManualClock&) = delete;

    int64_t MonotonicMicroseconds() override { return m_monotonic.load(); }
    int64_t WallMicroseconds() override { return m_wall.load(); }

    // Moves both clocks on.
    void AdvanceMicroseconds(int64_t step) {
        m_monotonic += step;
        m_wall += step;
    }
    void AdvanceMilliseconds(int64_t step) { AdvanceMicroseconds(step * 1000); }
    void SetWallSeconds(int64_t seconds) { m_wall = seconds * 1000000; }
    // Moves the wall clock alone, as a clock being set does.
    void StepWallMicroseconds(int64_t step) { m_wall += step; }

private:
    std::atomic<int64_t> m_monotonic;
    std::atomic<int64_t> m_wall;
    varno_nkt::CClockSource* m_previous;
};

} // namespace korv_test
