#include "platform/OsThread.h"

#include "platform/ForkRenewal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <condition_variable>
#include <unistd.h>

namespace varno_nkt {

namespace {

thread_local bool t_own = false;

// The thread that forked goes on in the child, where none of the library's threads are.
void ForgetMarkInForkChild() { t_own = false; }
[[maybe_unused]] const bool g_markForgotten = RenewInForkChild(ForgetMarkInForkChild);

// Lives on the starter's stack until the new thread has reported its id.
struct TStartGate {
    COsThread::TRoutine routine;
    void* arg;
    std::mutex lock;
    std::condition_variable started;
    bool running = false;
    uint32_t id = 0;
};

void* Trampoline(void* p) {
    // A peer that closes its socket must fail the write, not end the host process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    TStartGate& gate = *static_cast<TStartGate*>(p);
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
    return nullptr;
}

} // namespace

bool COsThread::Start(TRoutine routine, void* arg, uint32_t& id) {
    if (m_started) {
        return false;
    }
    TStartGate gate;
    gate.routine = routine;
    gate.arg = arg;
    if (pthread_create(&m_thread, nullptr, Trampoline, &gate) != 0) {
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

uint32_t COsThread::CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

long COsThread::ProcessId() { return static_cast<long>(getpid()); }

void COsThread::SleepMilliseconds(unsigned milliseconds) {
    struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace varno_nkt
