/*
 * Blocks SIGPIPE on the calling thread for the guard's lifetime and, if that block was new, takes
 * off any SIGPIPE that arrived meanwhile before the old mask is restored.
 */
#include "platform/SigPipeGuard.h"

#include <ctime>
#include <pthread.h>

namespace varno_nkt {

namespace {

sigset_t PipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool PipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

} // namespace

CSigPipeGuard::CSigPipeGuard() {
    sigset_t set = PipeSet();
    if (pthread_sigmask(SIG_BLOCK, &set, &m_old) != 0) {
        // m_changed stays false here, so the destructor leaves the mask alone.
        return;
    }
    m_changed = sigismember(&m_old, SIGPIPE) != 1;
    if (m_changed) {
        m_wasPending = PipePending();
    }
}

CSigPipeGuard::~CSigPipeGuard() {
    if (!m_changed) {
        return;
    }
    if (!m_wasPending && PipePending()) {
        sigset_t set = PipeSet();
        timespec none = {0, 0};
        // A zero timeout only takes a signal that is already pending and never waits.
        sigtimedwait(&set, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

} // namespace varno_nkt
