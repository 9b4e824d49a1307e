#include "korvuserapi/ReleaseWake.h"

#include "event/EventDispatcher.h"
#include "korvuserapi/FacadeFinisher.h"
#include "platform/ForkRenewal.h"

#include <map>

namespace {

// The loops whose end wakes a finish. Touched when an engine starts or goes and when its loop
// ends, never per call. A fork child gets a fresh one: its lock may have been held by another
// thread of the parent.
struct TLoopWakes {
    std::mutex mutex;
    std::map<varno_nkt::CEventDispatcher*, std::weak_ptr<CReleaseWake>> wakes;
};

TLoopWakes*& LoopWakes() {
    static TLoopWakes* wakes = new TLoopWakes;
    return wakes;
}

void RenewLoopWakes() { varno_nkt::ReplaceInForkChild(LoopWakes()); }
[[maybe_unused]] const bool g_loopWakesRenewed = varno_nkt::RenewInForkChild(RenewLoopWakes);

} // namespace

CReleaseWake::CReleaseWake() : m_generation(varno_nkt::ProcessGeneration()) {}

bool CReleaseWake::InOtherProcess() const {
    return m_generation != varno_nkt::ProcessGeneration();
}

void CReleaseWake::Wake() {
    if (InOtherProcess()) {
        return;
    }
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_events;
        held = m_bHeld;
    }
    m_changed.notify_all();
    if (held) {
        CFacadeFinisher::Wake();
    }
}

uint64_t CReleaseWake::Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void CReleaseWake::SleepAfter(uint64_t seen, TClock::time_point due) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto woken = [this, seen] { return m_events != seen; };
    if (due == TClock::time_point::max()) {
        m_changed.wait(lock, woken);
    } else {
        m_changed.wait_until(lock, due, woken);
    }
}

void CReleaseWake::HandToFinisher() {
    // Under the lock: an event either comes before, and the finishing thread's first look sees
    // what it did, or after, and wakes that thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHeld = true;
}

void CReleaseWake::Finish() {
    if (InOtherProcess()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinished = true;
    }
    m_finished.notify_all();
}

bool CReleaseWake::Finished() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bFinished;
}

void CReleaseWake::WaitFinished() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return m_bFinished; });
}

void CReleaseWake::WakeAtLoopEnd(varno_nkt::CEventDispatcher* loop,
                                 const std::shared_ptr<CReleaseWake>& wake) {
    TLoopWakes& wakes = *LoopWakes();
    std::lock_guard<std::mutex> lock(wakes.mutex);
    wakes.wakes[loop] = wake;
}

void CReleaseWake::ForgetLoop(varno_nkt::CEventDispatcher* loop) {
    TLoopWakes& wakes = *LoopWakes();
    std::lock_guard<std::mutex> lock(wakes.mutex);
    wakes.wakes.erase(loop);
}

void CReleaseWake::LoopEnded() {
    // On the loop's own thread, as the last step of its run.
    varno_nkt::CEventDispatcher* loop = varno_nkt::CEventDispatcher::GetCurrentLoop();
    std::shared_ptr<CReleaseWake> wake;
    {
        TLoopWakes& wakes = *LoopWakes();
        std::lock_guard<std::mutex> lock(wakes.mutex);
        const auto found = wakes.wakes.find(loop);
        if (found != wakes.wakes.end()) {
            wake = found->second.lock();
        }
    }
    if (wake) {
        wake->Wake();
    }
}
