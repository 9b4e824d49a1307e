#include "korvuserapi/FacadeRelease.h"

#include "event/Thread.h"
#include "korvuserapi/UserApiTexts.h"
#include "platform/OsThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <list>
#include <set>

#include <pthread.h>

namespace {

// What a facade's calls reach once its Release has begun: every request is refused, the trading
// day is empty, and nothing else happens.
class CStoppedEngine final : public CKorvFtdcUserApi {
public:
    void Release() override {}
    void Init(int) override {}
    int Join() override { return 0; }
    const char* GetTradingDay() override { return ""; }
    void RegisterFront(char*) override {}
    void RegisterQryFront(char*) override {}
    void RegisterNameServer(char*) override {}
    void RegisterSpi(CKorvFtdcUserSpi*) override {}
    void SubscribeTopic(int, int) override {}
    void SubscribePrivateTopic(int) override {}
    void SubscribePublicTopic(int) override {}
    void SubscribeUserTopic(int) override {}
    void SubscribeForQuoteTopic(int) override {}
    int SubMarketData(char*[], int, int) override { return -1; }
    int UnSubMarketData(char*[], int, int) override { return -1; }
    void SetHeartbeatTimeout(unsigned int) override {}
    int OpenRequestLog(const char*) override { return -1; }
    int OpenResponseLog(const char*) override { return -1; }
    int ReqUserLogin(CFTDKorvReqUserLoginField*, int) override { return -1; }
    int ReqQueryUserLogin(CFTDKorvReqUserLoginField*, int) override { return -1; }
    int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField*,
                                CFTDKorvDSProxyUserCertInField*, CFTDKorvDSProxyUserCertOutField*,
                                int) override {
        return -1;
    }
#define KORV_REQUEST(Name, Record, Tid, Topic, Logged) \
    int Name(Record*, int) override { return -1; }
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST
    int ReqDSUserCertification(CFTDKorvDSUserInfoField*, int) override { return -1; }
    int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField*, int) override { return -1; }
    int ReqDSOfflineInfo(CFTDKorvDSOfflineInfoField*, int) override { return -1; }
};

// The shells, held for the life of the process, so that what they keep counts as in use.
void KeepShell(CFacadeRelease* shell) {
    static std::mutex* const mutex = new std::mutex;
    static std::vector<CFacadeRelease*>* const shells = new std::vector<CFacadeRelease*>;
    std::lock_guard<std::mutex> lock(*mutex);
    shells->push_back(shell);
}

CKorvFtdcUserApi* StoppedEngine() {
    // Never destroyed: a shell may still be called while the process ends.
    static CStoppedEngine* const engine = new CStoppedEngine;
    return engine;
}

// The library's finishing thread: started once, kept for the life of the process, it takes the
// steps of every Release begun on a callback thread, each in turn, so that none waits for
// another. A normal exit waits a while for what it was given, so that what the rest flushes and
// frees is done before the statics go.
struct TJob {
    // One look at the rest of a Release: true once it is done.
    std::function<bool()> step;
    // The engines' threads that the job waits for: an exit called on one of them must not wait
    // for the job, it would wait for itself.
    std::vector<uint32_t> waited;
};

struct TFinisher {
    std::mutex mutex;
    // A job came or went, or an engine's loop answered a step.
    std::condition_variable changed;
    // A job stays here until done, so that what it holds is held by the state (a fork child sees
    // no stack of the finishing thread).
    std::list<TJob> jobs;
    bool started = false;
    std::multiset<uint32_t> waited;
    uint64_t wakes = 0;
    // The parent's state, kept in a fork child, where nothing of it is used.
    TFinisher* parents = nullptr;
};

// Never destroyed, for threads outlive the statics. A fork child gets a fresh one: the finishing
// thread and its jobs stay in the parent.
TFinisher*& Finisher() {
    static TFinisher* finisher = new TFinisher;
    return finisher;
}

// Called with the lock held: until an engine's loop answers, or a short while has passed.
void WaitForWake(TFinisher& finisher, std::unique_lock<std::mutex>& lock, uint64_t seen) {
    finisher.changed.wait_for(lock, std::chrono::milliseconds(CFacadeRelease::RELEASE_POLL_MS),
                              [&finisher, seen] { return finisher.wakes != seen; });
}

// One look at every job, without the lock; jobs queued meanwhile are looked at next time.
void StepAll(TFinisher& finisher, std::unique_lock<std::mutex>& lock) {
    std::vector<std::list<TJob>::iterator> looked;
    for (auto job = finisher.jobs.begin(); job != finisher.jobs.end(); ++job) {
        looked.push_back(job);
    }
    const uint64_t seen = finisher.wakes;
    lock.unlock();
    std::vector<bool> done;
    for (auto job : looked) {
        done.push_back(job->step());
    }
    lock.lock();
    bool any = false;
    for (size_t i = 0; i < looked.size(); ++i) {
        if (!done[i]) {
            continue;
        }
        for (uint32_t id : looked[i]->waited) {
            finisher.waited.erase(finisher.waited.find(id));
        }
        finisher.jobs.erase(looked[i]);
        any = true;
    }
    if (any) {
        finisher.changed.notify_all();
    } else {
        WaitForWake(finisher, lock, seen);
    }
}

void FinisherLoop(void* arg) {
    // Not the name of the thread that started it, which may be an engine's.
    pthread_setname_np(pthread_self(), "finish");
    TFinisher& finisher = *static_cast<TFinisher*>(arg);
    std::unique_lock<std::mutex> lock(finisher.mutex);
    for (;;) {
        finisher.changed.wait(lock, [&finisher] { return !finisher.jobs.empty(); });
        StepAll(finisher, lock);
    }
}

// Called with the lock held.
bool StartFinisher(TFinisher& finisher) {
    if (finisher.started) {
        return true;
    }
    varno_nkt::COsThread thread;
    uint32_t id = 0;
    if (!thread.Start(FinisherLoop, &finisher, id)) {
        return false;
    }
    thread.Detach();
    finisher.started = true;
    return true;
}

void LockBeforeFork() { Finisher()->mutex.lock(); }
void UnlockAfterFork() { Finisher()->mutex.unlock(); }
void ForgetInForkChild() {
    // The old state stays locked and unused: nothing of it is the child's.
    auto* fresh = new TFinisher;
    fresh->parents = Finisher();
    Finisher() = fresh;
}

// An exit waits for the jobs, but not for a callback that never returns: at most the flush's
// budget and as long again.
void WaitAtExit() {
    TFinisher& finisher = *Finisher();
    std::unique_lock<std::mutex> lock(finisher.mutex);
    if (finisher.waited.count(varno_nkt::COsThread::CurrentThreadId()) != 0) {
        return;
    }
    const auto most = std::chrono::milliseconds(2 * CFacadeRelease::RELEASE_BUDGET_MS);
    finisher.changed.wait_for(lock, most, [&finisher] { return finisher.jobs.empty(); });
}

void RegisterProcessHooks() {
    // Registered after the statics that exist by now, so the wait runs before they go.
    static const bool registered =
        std::atexit(WaitAtExit) == 0 &&
        pthread_atfork(LockBeforeFork, UnlockAfterFork, ForgetInForkChild) == 0;
    (void)registered;
}

// Queues the job. Every engine that runs started the finishing thread before its own.
void Post(TJob job) {
    RegisterProcessHooks();
    TFinisher& finisher = *Finisher();
    std::lock_guard<std::mutex> lock(finisher.mutex);
    finisher.waited.insert(job.waited.begin(), job.waited.end());
    finisher.jobs.push_back(std::move(job));
    StartFinisher(finisher);
    finisher.changed.notify_all();
}

// An application thread's Release takes the steps itself.
void StepUntilDone(const std::function<bool()>& step) {
    TFinisher& finisher = *Finisher();
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(finisher.mutex);
            seen = finisher.wakes;
        }
        if (step()) {
            return;
        }
        std::unique_lock<std::mutex> lock(finisher.mutex);
        WaitForWake(finisher, lock, seen);
    }
}

} // namespace

CFacadeRelease::TCall::TCall(CFacadeRelease& owner, CKorvFtdcUserApi* engine)
    : m_count(owner.m_count), m_engine(engine), m_bLive(true) {
    // Counted before the state is read: either Release sees this call, or this call sees Release.
    m_count.fetch_add(1);
    if (owner.m_state.load() != RUNNING) {
        m_engine = StoppedEngine();
        m_bLive = false;
    }
}

void CFacadeRelease::Adopt(std::initializer_list<CKorvFtdcUserApi*> engines,
                           std::function<void()> freeFacade) {
    m_engines.assign(engines.begin(), engines.end());
    m_freeFacade = std::move(freeFacade);
}

bool CFacadeRelease::StartFinisherAndProcessHooks() {
    RegisterProcessHooks();
    TFinisher& finisher = *Finisher();
    std::lock_guard<std::mutex> lock(finisher.mutex);
    return StartFinisher(finisher);
}

void CFacadeRelease::Wake() {
    TFinisher& finisher = *Finisher();
    {
        std::lock_guard<std::mutex> lock(finisher.mutex);
        ++finisher.wakes;
    }
    finisher.changed.notify_all();
}

void CFacadeRelease::Release() {
    int state = RUNNING;
    bool first = false;
    std::vector<uint32_t> threads;
    {
        // Counted while it decides, for the engines it asks may be freed by a Release that
        // another thread began meanwhile; a second Release that waits does so within the count.
        TCall deciding(*this, nullptr);
        if (deciding.ReachesEngines()) {
            threads = CallbackThreads(m_engines);
            state = OnCallbackThread(threads) ? SHELL : RELEASING;
            // A second Release on one of these threads finds them once it sees the state.
            std::lock_guard<std::mutex> lock(m_mutex);
            int running = RUNNING;
            first = m_state.compare_exchange_strong(running, state);
            if (first) {
                m_callbackThreads = threads;
            }
        }
        if (!first) {
            if (OnCallbackThread(KnownCallbackThreads())) {
                m_bSilent.store(true);
            } else {
                // The application may free its callback object once this returns.
                WaitFinished();
            }
            return;
        }
    }
    if (state == SHELL) {
        m_bSilent.store(true);
    }
    for (CKorvFtdcUserApi* engine : m_engines) {
        engine->BeginRelease();
    }
    if (state == RELEASING) {
        StepUntilDone([this] { return Step(); });
        // Out of the facade first: the call frees it, this object with it.
        const std::function<void()> freeFacade = std::move(m_freeFacade);
        freeFacade();
        return;
    }
    KeepShell(this);
    // The shell is never freed, so the job may hold it. No thread is started for it here.
    Post(TJob{[this] { return Step(); }, std::move(threads)});
}

int CFacadeRelease::Join(CKorvFtdcUserApi* engine) {
    TCall call(*this, engine);
    if (!call.ReachesEngines()) {
        return WaitFinished() ? 0 : 1;
    }
    if (OnCallbackThread(CallbackThreads(m_engines))) {
        return 1;
    }
    const int joined = call->Join();
    if (m_state.load() == RUNNING) {
        return joined;
    }
    // Within the count: a Release that frees the facade waits for this to return. 0 after a normal
    // end, as a join that succeeded gives.
    return WaitFinished() ? 0 : 1;
}

bool CFacadeRelease::Step() {
    const auto now = std::chrono::steady_clock::now();
    if (m_phase == FLUSH) {
        // The steady clock itself, not the framework's: a clock that tests hold still must not
        // hold Release with it.
        if (m_flushDeadline == std::chrono::steady_clock::time_point()) {
            m_flushDeadline = now + std::chrono::milliseconds(RELEASE_BUDGET_MS);
        }
        bool pending = false;
        for (CKorvFtdcUserApi* engine : m_engines) {
            pending = engine->ReleaseFlushStep() || pending;
        }
        if (pending && now < m_flushDeadline) {
            return false;
        }
        m_phase = STOP;
    }
    if (m_phase == STOP) {
        bool stopped = true;
        for (CKorvFtdcUserApi* engine : m_engines) {
            stopped = engine->StopThreads() && stopped;
        }
        if (!stopped) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bFinished = true;
        }
        m_finishedChanged.notify_all();
        m_phase = NO_CALL;
    }
    if (m_phase == NO_CALL) {
        if (m_count.load() != 0) {
            return false;
        }
        m_phase = DONE;
        for (CKorvFtdcUserApi* engine : m_engines) {
            engine->Release();
        }
    }
    return true;
}

bool CFacadeRelease::WaitFinished() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Once the threads have ended, no caller is one of them.
    if (!m_bFinished && OnCallbackThread(m_callbackThreads)) {
        return false;
    }
    m_finishedChanged.wait(lock, [this] { return m_bFinished; });
    return true;
}

std::vector<uint32_t> CFacadeRelease::KnownCallbackThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbackThreads;
}

std::vector<uint32_t> CFacadeRelease::CallbackThreads(
    const std::vector<CKorvFtdcUserApi*>& engines) {
    std::vector<uint32_t> threads;
    for (CKorvFtdcUserApi* engine : engines) {
        if (const uint32_t id = engine->CallbackThreadId()) {
            threads.push_back(id);
        }
    }
    return threads;
}

bool CFacadeRelease::OnCallbackThread(const std::vector<uint32_t>& threads) {
    if (std::find(threads.begin(), threads.end(), varno_nkt::COsThread::CurrentThreadId()) !=
        threads.end()) {
        return true;
    }
    // Any engine's thread, of this library or the other: it may be what the wait is for.
    return varno_nkt::CThread::CurrentThreadIsNamed(korv_text::kEngineThreadName);
}
