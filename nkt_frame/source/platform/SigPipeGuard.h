// Keeps SIGPIPE away from the calling thread while a library that writes to sockets without
// MSG_NOSIGNAL (the TLS library) runs, so a closed peer fails the write on any thread.
#pragma once

#include <signal.h>

namespace varno_nkt {

class CSigPipeGuard {
public:
    CSigPipeGuard();
    // A SIGPIPE raised inside the guard is taken off the thread before its mask is restored.
    ~CSigPipeGuard();
    CSigPipeGuard(const CSigPipeGuard&) = delete;
    CSigPipeGuard& operator=(const CSigPipeGuard&) = delete;

private:
    sigset_t m_old;
    // Framework threads keep SIGPIPE blocked for good: nothing to do for them.
    bool m_changed = false;
    bool m_wasPending = false;
};

} // namespace varno_nkt
