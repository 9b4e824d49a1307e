#include "korvuserapi/FacadeRelease.h"

#include "platform/OsThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <set>
#include <thread>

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

// The library's finishing thread: started once, kept for the life of the process, it runs the
// rest of every Release begun in a callback, in order. A normal exit waits until it has run what
// it was given, so that what the rest flushes and frees is done before the statics go.
struct TJob {
    std::function<void()> run;
    // The engines' threads that the job waits for: an exit called on one of them must not wait
    // for the job, it would wait for itself.
    std::vector<uint32_t> waited;
};

struct TFinisher {
    std::mutex mutex;
    std::condition_variable changed;
    // The job being run first, until it is done.
    std::deque<TJob> jobs;
    bool started = false;
    std::multiset<uint32_t> waited;
    // The parent's state, kept in a fork child, where nothing of it is used.
    TFinisher* parents = nullptr;
};

// Never destroyed, for threads outlive the statics. A fork child gets a fresh one: the finishing
// thread and its jobs stay in the parent.
TFinisher*& Finisher() {
    static TFinisher* finisher = new TFinisher;
    return finisher;
}

// Runs the next job without the lock. It stays at the head of the queue meanwhile, so that what
// it holds is held by the state (a fork child sees no stack of this thread).
void RunOne(TFinisher& finisher, std::unique_lock<std::mutex>& lock) {
    TJob& job = finisher.jobs.front();
    lock.unlock();
    job.run();
    lock.lock();
    for (uint32_t id : job.waited) {
        finisher.waited.erase(finisher.waited.find(id));
    }
    finisher.jobs.pop_front();
    finisher.changed.notify_all();
}

void FinisherLoop(void* arg) {
    TFinisher& finisher = *static_cast<TFinisher*>(arg);
    std::unique_lock<std::mutex> lock(finisher.mutex);
    for (;;) {
        finisher.changed.wait(lock, [&finisher] { return !finisher.jobs.empty(); });
        RunOne(finisher, lock);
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

void WaitAtExit() {
    TFinisher& finisher = *Finisher();
    std::unique_lock<std::mutex> lock(finisher.mutex);
    if (finisher.waited.count(varno_nkt::COsThread::CurrentThreadId()) != 0) {
        return;
    }
    finisher.changed.wait(lock, [&finisher] { return finisher.jobs.empty(); });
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

} // namespace

CFacadeRelease::TCall::TCall(CFacadeRelease& owner, CKorvFtdcUserApi* engine)
    : m_count(owner.m_count), m_engine(engine) {
    // Counted before the state is read: either Release sees this call, or this call sees Release.
    m_count.fetch_add(1);
    if (owner.m_state.load() != RUNNING) {
        m_engine = StoppedEngine();
    }
}

void CFacadeRelease::Adopt(std::initializer_list<CKorvFtdcUserApi*> engines,
                           std::function<void()> freeFacade) {
    m_engines.assign(engines.begin(), engines.end());
    m_freeFacade = std::move(freeFacade);
}

bool CFacadeRelease::Prepare() {
    RegisterProcessHooks();
    TFinisher& finisher = *Finisher();
    std::lock_guard<std::mutex> lock(finisher.mutex);
    return StartFinisher(finisher);
}

void CFacadeRelease::Release() {
    int state;
    std::vector<uint32_t> threads;
    {
        // Counted while it decides, for the engines it asks may be freed by a Release that
        // another thread began meanwhile.
        TCall deciding(*this, nullptr);
        if (m_state.load() != RUNNING) {
            return;
        }
        threads = CallbackThreads(m_engines);
        state = CalledOn(threads) ? SHELL : RELEASING;
        int running = RUNNING;
        if (!m_state.compare_exchange_strong(running, state)) {
            return;
        }
    }
    {
        // A Join made on one of these threads must not wait for its own end.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callbackThreads = threads;
    }
    m_finishedChanged.notify_all();
    for (CKorvFtdcUserApi* engine : m_engines) {
        engine->BeginRelease();
    }
    if (state == RELEASING) {
        Finish();
        // Out of the facade first: the call frees it, this object with it.
        const std::function<void()> freeFacade = std::move(m_freeFacade);
        freeFacade();
        return;
    }
    KeepShell(this);
    // The shell is never freed, so the job may hold it; its flush and join wait for the reactor,
    // which waits for this callback to return. No thread is started for it here.
    Post(TJob{[this] { Finish(); }, std::move(threads)});
}

int CFacadeRelease::Join(CKorvFtdcUserApi* engine) {
    TCall call(*this, engine);
    const int joined = call->Join();
    if (m_state.load() == RUNNING) {
        return joined;
    }
    // Within the count: a Release that frees the facade waits for this to return. 0 after a normal
    // end, as a join that succeeded gives.
    return WaitFinished() ? 0 : 1;
}

void CFacadeRelease::Finish() {
    StopEngines(m_engines);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinished = true;
    }
    m_finishedChanged.notify_all();
    WaitForNoCall();
    for (CKorvFtdcUserApi* engine : m_engines) {
        engine->Release();
    }
}

bool CFacadeRelease::WaitFinished() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finishedChanged.wait(lock, [this] { return m_bFinished || CalledOn(m_callbackThreads); });
    return m_bFinished;
}

void CFacadeRelease::WaitForNoCall() {
    while (m_count.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CFacadeRelease::ReleaseEngine(CKorvFtdcUserApi* engine, std::function<void()> free) {
    const std::vector<CKorvFtdcUserApi*> engines = {engine};
    std::vector<uint32_t> threads = CallbackThreads(engines);
    engine->BeginRelease();
    if (!CalledOn(threads)) {
        StopEngines(engines);
        free();
        return;
    }
    Post(TJob{[engines, free] {
                  StopEngines(engines);
                  free();
              },
              std::move(threads)});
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

bool CFacadeRelease::CalledOn(const std::vector<uint32_t>& threads) {
    return std::find(threads.begin(), threads.end(), varno_nkt::COsThread::CurrentThreadId()) !=
           threads.end();
}

void CFacadeRelease::StopEngines(const std::vector<CKorvFtdcUserApi*>& engines) {
    // The steady clock itself, not the framework's: a clock that tests hold still must not hold
    // Release with it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(RELEASE_BUDGET_MS);
    for (;;) {
        bool pending = false;
        for (CKorvFtdcUserApi* engine : engines) {
            pending = engine->ReleaseFlushStep() || pending;
        }
        if (!pending || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(RELEASE_POLL_MS));
    }
    for (CKorvFtdcUserApi* engine : engines) {
        engine->StopThreads();
    }
}
