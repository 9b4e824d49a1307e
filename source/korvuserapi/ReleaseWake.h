// What one facade's finish and those who wait for it sleep on, so that the events of one facade
// wake only its own waiters: the thread that finishes its Release (an application thread, or the
// finishing thread once it holds the Release) and the Joins and later Releases that wait for the
// end. Held through shared ownership by the facade, its engines and every waiter, for a waiter may
// still be inside when the facade is freed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CReleaseWake {
public:
    using TClock = std::chrono::steady_clock;

    CReleaseWake();
    CReleaseWake(const CReleaseWake&) = delete;
    CReleaseWake& operator=(const CReleaseWake&) = delete;

    // Something the finish waits for has happened: a flush answered, a loop ended, the last call
    // returned. In a process that did not make it nothing is touched.
    void Wake();
    // The events so far: read before looking at what is awaited, then sleep after it.
    uint64_t Seen();
    // Until an event later than seen, or until due (max: only an event).
    void SleepAfter(uint64_t seen, TClock::time_point due);

    // From now on the finishing thread finishes the Release: the events wake it as well.
    void HandToFinisher();

    // The facade's engines are freed: wakes those that wait for it, and them only.
    void Finish();
    bool Finished() const;
    void WaitFinished();

private:
    bool InOtherProcess() const;

    const uint32_t m_generation;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_finished;
    uint64_t m_events = 0;
    bool m_bHeld = false;
    bool m_bFinished = false;
};
