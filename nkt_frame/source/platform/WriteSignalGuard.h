// Keeps the signals a failed write raises (SIGPIPE for a reader or peer gone, SIGXFSZ for the
// file-size limit) off the calling thread while the libraries write, so that the write fails on
// any thread instead of ending the process, and leaves none of them pending there. The library's
// own threads block both for good and cost nothing until a write fails.
#pragma once

#include <signal.h>

namespace varno_nkt {

class CWriteSignalGuard {
public:
    CWriteSignalGuard();
    // For a thread that knows whether it is one of the library's own without asking (one that
    // must not touch the library's thread-local state).
    explicit CWriteSignalGuard(bool ownThread);
    // Takes off the signal that the guarded write raised, as told by errno (EPIPE, EFBIG), unless
    // one was pending before; then gives the thread its mask back. errno is kept.
    ~CWriteSignalGuard();
    CWriteSignalGuard(const CWriteSignalGuard&) = delete;
    CWriteSignalGuard& operator=(const CWriteSignalGuard&) = delete;

private:
    sigset_t m_old;
    sigset_t m_pendingBefore;
    // An application thread had at least one of the two open: its mask is given back.
    bool m_restore = false;
};

} // namespace varno_nkt
