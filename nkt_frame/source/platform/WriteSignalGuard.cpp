/*
 * Blocks SIGPIPE and SIGXFSZ around one write on threads that are not the library's own, then,
 * judging by errno, takes off the signal the failed write raised unless it was already pending,
 * restores the mask if it was changed and hands errno back unchanged. errno is cleared at
 * construction so that only the guarded call's failure is read.
 */
#include "platform/WriteSignalGuard.h"

#include "platform/OsThread.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace varno_nkt {

namespace {

sigset_t WriteSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGXFSZ);
    return set;
}

int RaisedBy(int error) {
    if (error == EPIPE) {
        return SIGPIPE;
    }
    // EPIPE comes with SIGPIPE and EFBIG with SIGXFSZ; any other error raised neither.
    return error == EFBIG ? SIGXFSZ : 0;
}

} // namespace

CWriteSignalGuard::CWriteSignalGuard() : CWriteSignalGuard(COsThread::CurrentThreadIsOwn()) {}

CWriteSignalGuard::CWriteSignalGuard(bool ownThread) {
    sigemptyset(&m_pendingBefore);
    errno = 0;
    if (ownThread) {
        return;
    }
    const sigset_t set = WriteSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, &m_old) != 0) {
        return;
    }
    const bool pipeOpen = sigismember(&m_old, SIGPIPE) != 1;
    const bool sizeOpen = sigismember(&m_old, SIGXFSZ) != 1;
    m_restore = pipeOpen || sizeOpen;
    // An open signal is never pending (it would have been taken); a blocked one may be, and is
    // the application's to keep.
    if (!pipeOpen || !sizeOpen) {
        sigpending(&m_pendingBefore);
    }
    errno = 0;
}

CWriteSignalGuard::~CWriteSignalGuard() {
    const int error = errno;
    const int raised = RaisedBy(error);
    // For an own thread m_pendingBefore stays empty, so a newly pending signal of the failed write
    // is always consumed.
    if (raised != 0 && sigismember(&m_pendingBefore, raised) != 1) {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, raised) == 1) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, raised);
            const timespec none = {0, 0};
            sigtimedwait(&one, nullptr, &none);
        }
    }
    if (m_restore) {
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    errno = error;
}

} // namespace varno_nkt
