// How a facade ends, in one place. Release first makes every engine of the facade refuse: no
// callback starts, every request returns -1. Then the front is handed what the dialog flows still
// hold, the engines' threads are stopped and joined, and the engines are freed.
//
// From an application thread all of that happens before Release returns; a thread of the facade
// that has not ended within the budget is left to the finishing thread, which frees the engines
// once it has ended. From a callback thread of either library, this facade's or another's, it
// cannot (the thread may be one that the rest waits for): Release returns at once, no callback of
// the facade follows, the finishing thread does the rest, and Join returns when it has. Either
// way the facade object itself is never freed: it stays, for the rest of the process, a small
// stopped shell that refuses every call, for a call racing the Release or made after it cannot
// be told from one made before. In a process that did not make the facade (a fork child) it is
// a stopped shell from the start, and nothing of it is touched.
#pragma once

#include "korvuserapi/KorvFtdcUserApi.h"
#include "korvuserapi/ReleaseWake.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class CFacadeRelease {
public:
    using TClock = std::chrono::steady_clock;

    enum {
        // Engines of one facade at most: the trading facade's two.
        MOST_ENGINES = 2,
        // What the dialog flows hold still reaches a front that reads, for this long at most;
        // then the threads are stopped. An application thread's Release waits for them as long
        // again at most.
        RELEASE_BUDGET_MS = 3000,
    };

    // One facade call into an engine, counted for the life of the full expression that makes it,
    // so that the engines, and what the facade holds beside them, are freed only once every such
    // call has returned. Once Release has begun, or in another process, it reaches a stand-in
    // that refuses everything instead. A call that starts engines is counted as such too: no
    // step of a Release judges an engine that is being started.
    class TCall {
    public:
        TCall(CFacadeRelease& owner, CKorvFtdcUserApi* engine, bool starting = false);
        // What the facade holds beside the shell may be freed as soon as the count has dropped.
        ~TCall();
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;
        CKorvFtdcUserApi* operator->() const { return m_engine; }
        // The facade's engines are there, and stay while this call lasts.
        bool ReachesEngines() const { return m_bLive; }
        // The facade was made in another process: the call was given back at once, and nothing
        // more of the facade may be touched.
        bool InOtherProcess() const { return !m_bCounted; }

    private:
        CFacadeRelease& m_owner;
        CKorvFtdcUserApi* m_engine;
        bool m_bStarting;
        bool m_bLive;
        bool m_bCounted;
    };

    // Where a Release stands after one look: done, or when the next look is due unless a
    // wake-up comes first (max: only a wake-up).
    struct TAdvance {
        bool done;
        TClock::time_point due;
    };

    CFacadeRelease();
    CFacadeRelease(const CFacadeRelease&) = delete;
    CFacadeRelease& operator=(const CFacadeRelease&) = delete;

    // The facade's engines, stopped in this order, and what is done once they are freed, the last
    // step of the Release. A facade keeps itself there as a stopped shell, never freed; only an
    // engine released alone frees this object there.
    void Adopt(std::initializer_list<CKorvFtdcUserApi*> engines, std::function<void()> whenDone);

    TCall Through(CKorvFtdcUserApi* engine) { return TCall(*this, engine); }
    // A call that starts the facade's engines; it reaches the engines or none.
    TCall Starting() { return TCall(*this, nullptr, true); }

    // When an engine starts: the finishing thread and the process hooks are there. False when
    // the system refuses that thread; the engine must not run then.
    static bool StartFinisherAndProcessHooks();

    // The facade's Release. A second one made on a callback thread returns at once and silences
    // the facade; one made on an application thread returns once the facade's engines are freed,
    // as Join does: at once when they are.
    void Release();
    // The facade's Join through the engine whose thread it waits for. On a callback thread of
    // either library 1 at once, as a failed join. Once Release has begun it returns 0 once the
    // engines are freed, and at once in another process.
    int Join(CKorvFtdcUserApi* engine);

    bool IsReleasing() const { return m_state.load() != RUNNING; }
    // A Release was made on a callback thread: no callback is handed on any more.
    bool IsSilent() const { return m_bSilent.load(); }

    // One look at the rest of the Release, never waiting; on the one thread that finishes it.
    TAdvance Advance(TClock::time_point now);

private:
    enum EState { RUNNING, RELEASING, SHELL };
    enum EPhase { STARTS, FLUSH, STOP, JOIN, NO_CALL, DONE };

    struct TEngineRange {
        CKorvFtdcUserApi* const* first;
        CKorvFtdcUserApi* const* last;
        CKorvFtdcUserApi* const* begin() const { return first; }
        CKorvFtdcUserApi* const* end() const { return last; }
    };
    TEngineRange Engines() const { return {m_engines.data(), m_engines.data() + m_nEngines}; }
    // Sleeps until the Release is done or the deadline has passed: whether it is done.
    bool FinishBy(TClock::time_point deadline);
    bool InOtherProcess() const;
    // Leaves a count taken by a call; the last one out of a Release's count wakes its finish.
    void Leave(std::atomic<uint32_t>& count) const;

    // Inline, for this object stays with the shell: nothing of it is on the heap but the wake.
    std::array<CKorvFtdcUserApi*, MOST_ENGINES> m_engines{};
    size_t m_nEngines = 0;
    std::function<void()> m_whenDone;
    const uint32_t m_generation;
    // Calls under way, and of them those that start engines; the release bit tells the last one
    // out to wake the finish.
    std::atomic<uint32_t> m_count{0};
    std::atomic<uint32_t> m_starting{0};
    std::atomic<int> m_state{RUNNING};
    std::atomic<bool> m_bSilent{false};
    // What the finish and whoever waits for its end sleep on, woken by this facade's events only;
    // shared with the engines and the waiters, for the facade may go while they are in it.
    const std::shared_ptr<CReleaseWake> m_wake;
    // On the thread that finishes the Release.
    EPhase m_phase = STARTS;
    TClock::time_point m_begun;
    std::array<bool, MOST_ENGINES> m_stopAsked{};
};
