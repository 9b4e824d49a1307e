// A reactor whose turns run a test's script in place of waiting for descriptors, for counter
// flows counted on a loop, and the line such a flow writes.
#pragma once

#include "event/Reactor.h"
#include "korvuserapi/UserFlow.h"
#include "support/ManualClock.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace korv_test {

inline std::string Line(int phase, int count) {
    char line[64];
    snprintf(line, sizeof line, "%5d,%10d\n", phase, count);
    return line;
}

// Every turn runs onTurn, given the turn's number from 1. Given a clock, each turn begins step
// milliseconds after the one before: by default as long as a counter leaves its name unlooked at,
// so every turn's end looks at it.
class CScriptedLoop : public varno_nkt::CReactor {
public:
    explicit CScriptedLoop(CManualClock* clock = nullptr,
                           int64_t step = varno_nkt::CUserFlow::kNameLookInterval)
        : m_pClock(clock), m_nStep(step) {}
    void DispatchIOs() override {
        if (m_pClock != nullptr) {
            m_pClock->AdvanceMilliseconds(m_nStep);
        }
        onTurn(++m_nTurns);
    }
    std::function<void(int)> onTurn;

private:
    CManualClock* m_pClock;
    int64_t m_nStep;
    int m_nTurns = 0;
};

} // namespace korv_test
