// One thread of the operating system as the framework needs it: started with every asynchronous
// signal blocked, its id known when the start returns, joined or detached once, and marked as this
// library's own. A child forked on it begins with the application's mask, not this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace varno_nkt {

class COsThread {
public:
    using TRoutine = void (*)(void* arg);

    COsThread() = default;
    COsThread(const COsThread&) = delete;
    COsThread& operator=(const COsThread&) = delete;

    // Starts routine(arg) on a new thread with the default stack size. Returns once the thread
    // runs and stores its id in id; false when the system refuses the thread. The new thread
    // carries the application's mask for its fork children: the starter's own, or the one the
    // starter carries when it is one of this library's threads.
    bool Start(TRoutine routine, void* arg, uint32_t& id);
    // Starts routine(arg) on a detached thread with the same mask, and returns without waiting
    // for it to run: a start made while the library is being loaded, whose thread may have to
    // wait for the loader. The routine must not ask whether its thread is the library's own.
    // stackBytes, when not 0, is the new thread's stack: for a thread that never runs a callback.
    static bool StartDetached(TRoutine routine, void* arg, size_t stackBytes = 0);
    // Waits for the thread to end; true when it has ended (again true on later calls).
    bool Join();
    // Lets the thread end on its own; its resources go with it.
    void Detach();
    bool IsStarted() const { return m_started; }
    bool IsJoined() const { return m_joined; }

    // Whether this copy of the library started the calling thread. A mark that only the start
    // sets and that no thread inherits, unlike a name or an id, which the application or the
    // system may give another thread.
    static bool CurrentThreadIsOwn();
    // For a thread that stands in for one of the library's own, and for the thread a fork child
    // runs on, which is no longer one of them.
    static void MarkCurrentThreadOwn(bool own);

    // Whether the calling thread is one this library started in another process: a fork made in
    // a callback goes on, in the child, on the child's copy of the library's thread, which starts
    // there with the mask the application's thread had when its call started that thread.
    static bool StartedInOtherProcess();
    // Ends the process at once with status 0 when the calling thread is such a copy, whatever
    // threads the child started, with nothing run on the way out (no handler, destructor or
    // flush), so that it touches nothing of the parent's. Every road by which a library thread
    // would go back into the library in a fork child ends here. Any other thread goes on.
    static void EndIfInOtherProcess();

    static uint32_t CurrentThreadId();
    static long ProcessId();
    static void SleepMilliseconds(unsigned milliseconds);

private:
    pthread_t m_thread{};
    bool m_started = false;
    bool m_joined = false;
    bool m_detached = false;
};

} // namespace varno_nkt
