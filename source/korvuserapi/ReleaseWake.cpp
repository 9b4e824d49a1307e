/*
 * Counts wake events under a mutex. A sleeper that took the count with Seen returns from
 * SleepAfter once any later Wake has come, even one that came before it began to wait. After
 * HandToFinisher, Wake also wakes the finisher. A separate flag lets WaitFinished block until
 * Finish. Wake and Finish do nothing outside the process generation that built the object.
 */
#include "korvuserapi/ReleaseWake.h"

#include "korvuserapi/FacadeFinisher.h"
#include "platform/ForkRenewal.h"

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
    // held is read under the lock, but the finisher is woken outside it.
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
    // A maximal due means no deadline, so the wait has no time limit.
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
