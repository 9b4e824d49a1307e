#include "event/TimerHeap.h"

#include "event/EventHandler.h"

#include <algorithm>

namespace varno_nkt {

CTimerHeap::CTimerHeap(uint32_t baseClock) : m_nNow(0), m_nBase(baseClock) {}

void CTimerHeap::Push(const TTimer& timer) {
    m_timers.push_back(timer);
    std::push_heap(m_timers.begin(), m_timers.end(), CLaterFirst());
}

CTimerHeap::TTimer CTimerHeap::Pop() {
    std::pop_heap(m_timers.begin(), m_timers.end(), CLaterFirst());
    TTimer timer = m_timers.back();
    m_timers.pop_back();
    return timer;
}

void CTimerHeap::RegisterTimer(CEventHandler* handler, int timerId, int interval) {
    // A timer of 0 ms would come due again within the pass that served it and never let it end.
    uint32_t ms = interval < 1 ? 1u : uint32_t(interval);
    Push(TTimer{handler, timerId, ms, m_nNow + ms});
}

// Lazy: entries are only marked, so this is safe from inside an OnTimer call.
void CTimerHeap::RemoveTimer(CEventHandler* handler, int timerId) {
    for (TTimer& timer : m_timers) {
        if (timer.handler == handler && (timerId == 0 || timer.timerId == timerId)) {
            timer.handler = nullptr;
        }
    }
}

void CTimerHeap::Rebase() {
    for (TTimer& timer : m_timers) {
        timer.expiry = timer.expiry > m_nNow ? timer.expiry - m_nNow : 0;
    }
    std::make_heap(m_timers.begin(), m_timers.end(), CLaterFirst());
    m_nBase += m_nNow;
    m_nNow = 0;
}

void CTimerHeap::Expire(uint32_t clock) {
    m_nNow = clock - m_nBase;
    if (m_nNow > REBASE_AFTER) {
        Rebase();
    }
    while (!m_timers.empty() && m_timers.front().expiry <= m_nNow) {
        TTimer timer = Pop();
        if (timer.handler == nullptr) {
            continue;
        }
        // Periodic timers count from the moment they were served, not from their last expiry.
        Push(TTimer{timer.handler, timer.timerId, timer.interval, m_nNow + timer.interval});
        timer.handler->OnTimer(timer.timerId);
    }
}

bool CTimerHeap::HasExpired(uint32_t /*clock*/) {
    return !m_timers.empty() && m_timers.front().expiry <= m_nNow;
}

int64_t CTimerHeap::MillisecondsToNextExpiry(uint32_t clock) {
    if (m_timers.empty()) {
        return -1;
    }
    // Both sides wrap modulo 2^32; expiries lie at most a day and an interval ahead.
    int32_t ahead = int32_t(m_nBase + m_timers.front().expiry - clock);
    return ahead > 0 ? ahead : 0;
}

} // namespace varno_nkt
