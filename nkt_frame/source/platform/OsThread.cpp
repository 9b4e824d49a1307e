#include "platform/OsThread.h"

#include "platform/ForkRenewal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <mutex>
#include <new>
#include <condition_variable>
#include <unistd.h>

namespace varno_nkt {

namespace {

thread_local bool t_own = false;
// The process generation the thread was started in; 0 on a thread the library did not start.
thread_local uint32_t t_generation = 0;
// The mask of the application thread whose call started this thread, or the thread that started
// it: what a child forked on this thread begins with, as if the application had forked it.
thread_local bool t_hasAppMask = false;
thread_local sigset_t t_appMask;

// What a library thread takes: only the faults it raises itself, which must reach the handlers
// of the application and of a sanitizer on the thread that faulted. Every other signal sent to
// the process goes to an application thread, whatever mask the thread that started this one had:
// a daemon that blocks SIGTERM after Init and waits for it in a thread of its own gets it there,
// a write beyond the file-size limit fails with EFBIG and a closed peer fails the send.
sigset_t LibraryThreadMask() {
    sigset_t mask;
    // The C library keeps its own signals (thread cancellation, set*id) out of a filled set.
    sigfillset(&mask);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&mask, fault);
    }
    return mask;
}

// The thread that forked goes on in the child, where none of the library's threads are: from here
// on it is the application's, whose mask it takes. Only this library's own threads are touched:
// the other library and the application fork with their own.
void RenewThreadInForkChild() {
    if (t_hasAppMask) {
        pthread_sigmask(SIG_SETMASK, &t_appMask, nullptr);
        t_hasAppMask = false;
    }
    t_own = false;
}
[[maybe_unused]] const bool g_threadRenewed = RenewInForkChild(RenewThreadInForkChild);

// Lives on the starter's stack until the new thread has reported its id.
struct TStartGate {
    COsThread::TRoutine routine;
    void* arg;
    std::mutex lock;
    std::condition_variable started;
    bool running = false;
    uint32_t id = 0;
    bool hasAppMask = false;
    sigset_t appMask;
};

void* Trampoline(void* p) {
    // Inherited from the start already; set again in case a layer between the start and here
    // (a sanitizer's) made the thread with another.
    const sigset_t mask = LibraryThreadMask();
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    t_generation = ProcessGeneration();

    TStartGate& gate = *static_cast<TStartGate*>(p);
    t_hasAppMask = gate.hasAppMask;
    t_appMask = gate.appMask;
    COsThread::TRoutine routine = gate.routine;
    void* arg = gate.arg;
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.id = COsThread::CurrentThreadId();
        gate.running = true;
        gate.started.notify_one();
    }
    t_own = true;
    // The gate is gone from here on.
    routine(arg);
    // A routine that returns in a fork child must not end there as a thread does.
    COsThread::EndIfInOtherProcess();
    return nullptr;
}

struct TDetachedStart {
    COsThread::TRoutine routine;
    void* arg;
};

void* DetachedTrampoline(void* p) {
    const sigset_t mask = LibraryThreadMask();
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    const TDetachedStart start = *static_cast<TDetachedStart*>(p);
    delete static_cast<TDetachedStart*>(p);
    start.routine(start.arg);
    return nullptr;
}

} // namespace

bool COsThread::StartDetached(TRoutine routine, void* arg, size_t stackBytes) {
    TDetachedStart* start = new (std::nothrow) TDetachedStart{routine, arg};
    pthread_attr_t attr;
    if (start == nullptr || pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackBytes != 0 &&
        pthread_attr_setstacksize(&attr, std::max<size_t>(stackBytes, PTHREAD_STACK_MIN)) != 0) {
        pthread_attr_destroy(&attr);
        delete start;
        return false;
    }
    const sigset_t mask = LibraryThreadMask();
    sigset_t starter;
    const bool masked = pthread_sigmask(SIG_SETMASK, &mask, &starter) == 0;
    pthread_t thread;
    const int made = pthread_create(&thread, &attr, DetachedTrampoline, start);
    if (masked) {
        pthread_sigmask(SIG_SETMASK, &starter, nullptr);
    }
    pthread_attr_destroy(&attr);
    if (made != 0) {
        delete start;
        return false;
    }
    return true;
}

bool COsThread::Start(TRoutine routine, void* arg, uint32_t& id) {
    if (m_started) {
        return false;
    }
    TStartGate gate;
    gate.routine = routine;
    gate.arg = arg;
    // The new thread inherits the mask it is made with, so no signal reaches it before the
    // trampoline runs; the starter has its own back at once.
    const sigset_t mask = LibraryThreadMask();
    sigset_t starter;
    const bool masked = pthread_sigmask(SIG_SETMASK, &mask, &starter) == 0;
    // A library thread carries on the mask it was given; any other starter is the application's.
    if (t_hasAppMask) {
        gate.hasAppMask = true;
        gate.appMask = t_appMask;
    } else if (masked) {
        gate.hasAppMask = true;
        gate.appMask = starter;
    }
    const int made = pthread_create(&m_thread, nullptr, Trampoline, &gate);
    if (masked) {
        pthread_sigmask(SIG_SETMASK, &starter, nullptr);
    }
    if (made != 0) {
        return false;
    }
    std::unique_lock<std::mutex> wait(gate.lock);
    gate.started.wait(wait, [&gate] { return gate.running; });
    id = gate.id;
    m_started = true;
    return true;
}

bool COsThread::Join() {
    if (!m_started || m_detached) {
        return false;
    }
    if (m_joined) {
        return true;
    }
    if (pthread_join(m_thread, nullptr) != 0) {
        return false;
    }
    m_joined = true;
    return true;
}

void COsThread::Detach() {
    if (m_started && !m_joined && !m_detached) {
        pthread_detach(m_thread);
        m_detached = true;
    }
}

bool COsThread::CurrentThreadIsOwn() { return t_own; }

void COsThread::MarkCurrentThreadOwn(bool own) { t_own = own; }

bool COsThread::StartedInOtherProcess() {
    return t_generation != 0 && t_generation != ProcessGeneration();
}

void COsThread::EndIfInOtherProcess() {
    if (!StartedInOtherProcess()) {
        return;
    }
    // The whole child goes, as a return from main ends a program, with whatever threads it
    // started; but without exit(): its handlers, static destructors and flushes would close and
    // write what the parent still uses, and print the parent's buffered output again.
    _exit(0);
}

uint32_t COsThread::CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

long COsThread::ProcessId() { return static_cast<long>(getpid()); }

void COsThread::SleepMilliseconds(unsigned milliseconds) {
    struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace varno_nkt
