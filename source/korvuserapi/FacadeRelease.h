// How a facade ends, in one place. Release first makes every engine of the facade refuse: no
// callback starts, every request returns -1. Then the front is handed what the dialog flows still
// hold, the engines' threads are stopped and joined, and the engines are freed.
//
// From an application thread all of that happens before Release returns, and the facade goes
// with it. From a callback thread of either library, this facade's or another's, it cannot (the
// thread may be one that the rest waits for): Release returns at once, no callback of the facade
// follows, and the facade stays, for the rest of the process, a stopped shell that refuses every
// call; the library's finishing thread does the rest, and Join returns when it has. No step waits
// for a thread that may be inside the application: each is looked at again until it is done, so
// one facade's slow callback holds up no other facade's Release.
#pragma once

#include "korvuserapi/KorvFtdcUserApi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

class CFacadeRelease {
public:
    enum {
        // What the dialog flows hold still reaches a front that reads, for this long at most in
        // all; then the threads are stopped.
        RELEASE_BUDGET_MS = 3000,
        // The longest wait between two looks at the steps; a flush answer ends it sooner.
        RELEASE_POLL_MS = 1,
    };

    // One facade call into an engine, counted for the life of the full expression that makes it,
    // so that the engines are freed only once every such call has returned. Once Release has
    // begun it reaches a stand-in that refuses everything instead of the engine.
    class TCall {
    public:
        TCall(CFacadeRelease& owner, CKorvFtdcUserApi* engine);
        // The last touch of the facade: it may be freed as soon as the count has dropped.
        ~TCall() { m_count.fetch_sub(1); }
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;
        CKorvFtdcUserApi* operator->() const { return m_engine; }
        // The facade's engines are there, and stay while this call lasts.
        bool ReachesEngines() const { return m_bLive; }

    private:
        std::atomic<int>& m_count;
        CKorvFtdcUserApi* m_engine;
        bool m_bLive;
    };

    CFacadeRelease() = default;
    CFacadeRelease(const CFacadeRelease&) = delete;
    CFacadeRelease& operator=(const CFacadeRelease&) = delete;

    // The facade's engines, stopped in this order, and what frees the facade once they are gone.
    void Adopt(std::initializer_list<CKorvFtdcUserApi*> engines, std::function<void()> freeFacade);

    TCall Through(CKorvFtdcUserApi* engine) { return TCall(*this, engine); }

    // When an engine starts: starts the library's finishing thread, and registers what the
    // process's exit and a fork child do with it, so that they are there before a callback needs
    // them. False when the system refuses that thread; the engine must not run then.
    static bool StartFinisherAndProcessHooks();
    // An engine's loop has answered a step: whoever waits for the steps looks again now.
    static void Wake();

    // The facade's Release. A second one made on a callback thread returns at once and silences
    // the facade; one made on an application thread returns once every thread of the facade has
    // ended, as Join does.
    void Release();
    // The facade's Join through the engine whose thread it waits for. On a callback thread of
    // either library 1 at once, as a failed join: it may be a thread that the wait is for. Once
    // Release has begun it returns 0 when every thread of every engine has ended.
    int Join(CKorvFtdcUserApi* engine);

    bool IsReleasing() const { return m_state.load() != RUNNING; }
    // A Release was made on a callback thread: no callback is handed on any more.
    bool IsSilent() const { return m_bSilent.load(); }

private:
    enum EState { RUNNING, RELEASING, SHELL };
    enum EPhase { FLUSH, STOP, NO_CALL, DONE };

    // The threads on which these engines call back; those that have none are left out.
    static std::vector<uint32_t> CallbackThreads(const std::vector<CKorvFtdcUserApi*>& engines);
    // Whether the caller runs on one of these threads, or on an engine's thread of either library.
    static bool OnCallbackThread(const std::vector<uint32_t>& threads);
    // One look at the rest of the Release, never waiting: true once the engines are freed.
    bool Step();
    // Waits until the engines are stopped: true, or false at once on a callback thread while
    // they are not.
    bool WaitFinished();
    std::vector<uint32_t> KnownCallbackThreads();

    std::vector<CKorvFtdcUserApi*> m_engines;
    std::function<void()> m_freeFacade;
    std::atomic<int> m_count{0};
    std::atomic<int> m_state{RUNNING};
    std::atomic<bool> m_bSilent{false};
    std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    bool m_bFinished = false;
    // The engines' callback threads, known once Release has begun.
    std::vector<uint32_t> m_callbackThreads;
    // On the thread that takes the steps.
    EPhase m_phase = FLUSH;
    std::chrono::steady_clock::time_point m_flushDeadline;
};
