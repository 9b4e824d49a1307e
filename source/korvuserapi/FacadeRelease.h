// How a facade ends, in one place. Release first makes every engine of the facade refuse: no
// callback starts, every request returns -1. Then the front is handed what the dialog flows still
// hold, the engines' threads are stopped and joined, and the engines are freed.
//
// From an application thread all of that happens before Release returns, and the facade goes
// with it. From a callback it cannot (the thread would wait for itself): Release returns at once
// and the facade stays, for the rest of the process, a stopped shell that refuses every call;
// the library's finishing thread does the rest once the callback has returned, and Join returns
// when it has. Nothing here waits for a lock that a library thread holds while it is inside the
// application.
#pragma once

#include "korvuserapi/KorvFtdcUserApi.h"

#include <atomic>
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
        RELEASE_POLL_MS = 5,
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

    private:
        std::atomic<int>& m_count;
        CKorvFtdcUserApi* m_engine;
    };

    CFacadeRelease() = default;
    CFacadeRelease(const CFacadeRelease&) = delete;
    CFacadeRelease& operator=(const CFacadeRelease&) = delete;

    // The facade's engines, stopped in this order, and what frees the facade once they are gone.
    void Adopt(std::initializer_list<CKorvFtdcUserApi*> engines, std::function<void()> freeFacade);

    TCall Through(CKorvFtdcUserApi* engine) { return TCall(*this, engine); }

    // When an engine starts: the finishing thread is there before a callback needs it. False
    // when the system refuses that thread; the engine must not run then.
    static bool Prepare();

    // The facade's Release. A second one, from any thread, while the first runs or after it
    // made a shell, returns at once.
    void Release();
    // The facade's Join through the engine whose thread it waits for. Once Release has begun it
    // returns 0 when every thread of every engine has ended, which it waits for; on one of those
    // threads, which cannot wait for its own end, 1 at once, as a failed join.
    int Join(CKorvFtdcUserApi* engine);

    bool IsReleasing() const { return m_state.load() != RUNNING; }
    // Release was called from a callback: no callback is handed on any more.
    bool IsSilent() const { return m_state.load() == SHELL; }

    // An engine's own Release: the same steps for it alone; the engine is freed by free. On the
    // engine's own thread the steps run on the finishing thread.
    static void ReleaseEngine(CKorvFtdcUserApi* engine, std::function<void()> free);

private:
    enum EState { RUNNING, RELEASING, SHELL };

    // The threads on which these engines call back; those that have none are left out.
    static std::vector<uint32_t> CallbackThreads(const std::vector<CKorvFtdcUserApi*>& engines);
    // Whether the caller runs on one of these threads.
    static bool CalledOn(const std::vector<uint32_t>& threads);
    // Every step after the first, on a thread that is none of the engines'.
    static void StopEngines(const std::vector<CKorvFtdcUserApi*>& engines);
    // Stops and frees the engines; then Join returns.
    void Finish();
    // Waits until the engines are stopped: true, or false at once on one of their threads, which
    // cannot wait for its own end.
    bool WaitFinished();
    void WaitForNoCall();

    std::vector<CKorvFtdcUserApi*> m_engines;
    std::function<void()> m_freeFacade;
    std::atomic<int> m_count{0};
    std::atomic<int> m_state{RUNNING};
    std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    bool m_bFinished = false;
    // The engines' callback threads, known once Release has begun.
    std::vector<uint32_t> m_callbackThreads;
};
