#include "korvuserapi/FacadeFinisher.h"

#include "korvuserapi/FacadeRelease.h"
#include "korvuserapi/LibraryThreads.h"
#include "platform/KeptForLife.h"
#include "platform/OsThread.h"

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace {

using TClock = CFacadeRelease::TClock;

struct TFinisher {
    std::mutex mutex;
    // An event of a held release came, a release was taken or one was done.
    std::condition_variable changed;
    // A release stays here until done, so that what it holds is held by the state (a fork child
    // sees no stack of the finishing thread).
    std::list<CFacadeRelease*> releases;
    bool started = false;
    uint64_t wakes = 0;
};

// Never destroyed, for threads outlive the statics. A fork child gets a fresh one: the finishing
// thread and its releases stay in the parent.
TFinisher*& Finisher() {
    static TFinisher* finisher = new TFinisher;
    return finisher;
}

// One look at every release, without the lock; those taken meanwhile are looked at next time.
// Gives when the next look is due unless a wake-up comes first.
void AdvanceAll(TFinisher& finisher, std::unique_lock<std::mutex>& lock, TClock::time_point& due) {
    std::vector<std::list<CFacadeRelease*>::iterator> looked;
    for (auto it = finisher.releases.begin(); it != finisher.releases.end(); ++it) {
        looked.push_back(it);
    }
    lock.unlock();
    due = TClock::time_point::max();
    std::vector<bool> done;
    for (auto it : looked) {
        // A release that is done may have freed itself: only its place in the list is used.
        const CFacadeRelease::TAdvance advance = (*it)->Advance(TClock::now());
        // Code it ran may have forked: the child ends there, before any other release of the
        // parent or the parent's state is touched.
        varno_nkt::COsThread::EndIfInOtherProcess();
        done.push_back(advance.done);
        if (!advance.done && advance.due < due) {
            due = advance.due;
        }
    }
    lock.lock();
    bool any = false;
    for (size_t i = 0; i < looked.size(); ++i) {
        if (done[i]) {
            finisher.releases.erase(looked[i]);
            any = true;
        }
    }
    if (any) {
        // The exit's wait watches the list.
        finisher.changed.notify_all();
        // What was done may have made room for another's next step: look again at once.
        due = TClock::time_point::min();
    }
}

void FinisherLoop(void* arg) {
    // Not the name of the thread that started it, which may be an engine's.
    pthread_setname_np(pthread_self(), "finish");
    TFinisher& finisher = *static_cast<TFinisher*>(arg);
    std::unique_lock<std::mutex> lock(finisher.mutex);
    for (;;) {
        finisher.changed.wait(lock, [&finisher] { return !finisher.releases.empty(); });
        const uint64_t seen = finisher.wakes;
        TClock::time_point due;
        AdvanceAll(finisher, lock, due);
        auto woken = [&finisher, seen] { return finisher.wakes != seen; };
        if (due == TClock::time_point::max()) {
            finisher.changed.wait(lock, woken);
        } else {
            finisher.changed.wait_until(lock, due, woken);
        }
    }
}

// Called with the lock held.
bool StartThread(TFinisher& finisher) {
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
    varno_nkt::KeepForLife(Finisher());
    Finisher() = new TFinisher;
}

// An exit waits for the releases, but not for a callback that never returns: at most the flush's
// budget and as long again. Not on a callback thread, which a release may be waiting for.
void WaitAtExit() {
    if (CLibraryThreads::CallerIsEitherLibrarys()) {
        return;
    }
    TFinisher& finisher = *Finisher();
    std::unique_lock<std::mutex> lock(finisher.mutex);
    const auto most = std::chrono::milliseconds(2 * CFacadeRelease::RELEASE_BUDGET_MS);
    finisher.changed.wait_for(lock, most, [&finisher] { return finisher.releases.empty(); });
}

void RegisterProcessHooks() {
    // Registered after the statics that exist by now, so the wait runs before they go.
    static const bool registered =
        std::atexit(WaitAtExit) == 0 &&
        pthread_atfork(LockBeforeFork, UnlockAfterFork, ForgetInForkChild) == 0;
    (void)registered;
}

} // namespace

bool CFacadeFinisher::Start() {
    RegisterProcessHooks();
    TFinisher& finisher = *Finisher();
    std::lock_guard<std::mutex> lock(finisher.mutex);
    return StartThread(finisher);
}

void CFacadeFinisher::Take(CFacadeRelease* release) {
    RegisterProcessHooks();
    TFinisher& finisher = *Finisher();
    {
        std::lock_guard<std::mutex> lock(finisher.mutex);
        finisher.releases.push_back(release);
        ++finisher.wakes;
        // Every engine that runs started the thread before its own; one that never ran may not.
        StartThread(finisher);
    }
    finisher.changed.notify_all();
}

void CFacadeFinisher::Wake() {
    TFinisher& finisher = *Finisher();
    {
        std::lock_guard<std::mutex> lock(finisher.mutex);
        ++finisher.wakes;
    }
    // Only the finishing thread, and an exit that waits, sleep on it.
    finisher.changed.notify_all();
}
