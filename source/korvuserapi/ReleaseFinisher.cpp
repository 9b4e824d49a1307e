#include "korvuserapi/ReleaseFinisher.h"

#include "platform/OsThread.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

namespace korv_release {

namespace {

struct TPending {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    // The threads that running finishes wait for, once per finish.
    std::multiset<uint32_t> waited;
};

// Never destroyed: a finish that an exit could not wait for still reports to it.
TPending& Pending() {
    static TPending* pending = new TPending;
    return *pending;
}

void WaitAtExit() {
    TPending& pending = Pending();
    std::unique_lock<std::mutex> lock(pending.mutex);
    if (pending.waited.count(varno_nkt::COsThread::CurrentThreadId()) != 0) {
        return;
    }
    pending.done.wait(lock, [&pending] { return pending.running == 0; });
}

struct TFinish {
    std::function<void()> finish;
    std::vector<uint32_t> waited;
};

void RunFinish(void* arg) {
    TFinish* job = static_cast<TFinish*>(arg);
    job->finish();
    const std::vector<uint32_t> waited = std::move(job->waited);
    delete job;
    TPending& pending = Pending();
    std::lock_guard<std::mutex> lock(pending.mutex);
    for (uint32_t id : waited) {
        pending.waited.erase(pending.waited.find(id));
    }
    --pending.running;
    pending.done.notify_all();
}

} // namespace

bool FinishElsewhere(std::function<void()> finish, std::vector<uint32_t> waitedThreads) {
    // Registered after the statics that exist by now, so the wait runs before they go.
    static const bool registered = std::atexit(WaitAtExit) == 0;
    (void)registered;
    TPending& pending = Pending();
    auto* job = new TFinish{std::move(finish), waitedThreads};
    {
        std::lock_guard<std::mutex> lock(pending.mutex);
        ++pending.running;
        pending.waited.insert(waitedThreads.begin(), waitedThreads.end());
    }
    varno_nkt::COsThread thread;
    uint32_t id = 0;
    if (!thread.Start(RunFinish, job, id)) {
        delete job;
        std::lock_guard<std::mutex> lock(pending.mutex);
        for (uint32_t waitedId : waitedThreads) {
            pending.waited.erase(pending.waited.find(waitedId));
        }
        --pending.running;
        return false;
    }
    // The handle goes with this frame; the thread ends on its own.
    thread.Detach();
    return true;
}

} // namespace korv_release
