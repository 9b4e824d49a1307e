// The reactor of the framework: one wait on every watched socket per turn, short enough that the
// loop still serves its queue and timers.
#pragma once

#include "event/Reactor.h"

namespace varno_nkt {

class CSelectReactor : public CReactor {
public:
    enum {
        WAIT_TIMEOUT_US = 10000, // longest wait of one turn
        SLEEP_MODE = 1,          // nothing watched: 1 sleeps the timeout, 2 sleeps 1 ms
        MAX_WATCHED = 64,        // per direction; further descriptors are not watched
    };

    explicit CSelectReactor(bool busyPoll = false);

    void DispatchIOs() override;

private:
    bool m_bBusyPoll;
};

} // namespace varno_nkt
