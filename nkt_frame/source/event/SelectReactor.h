// The reactor of the framework: one wait on every watched socket per turn. A loop with nothing
// due sleeps until its next timer or until another thread queues work for it; where it could miss
// such a wake-up it keeps to short turns.
#pragma once

#include "event/Reactor.h"

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace varno_nkt {

class CSelectReactor : public CReactor {
public:
    enum {
        WAIT_TIMEOUT_US = 10000, // longest wait of a short turn
        SLEEP_MODE = 1,          // nothing watched: 1 sleeps the timeout, 2 sleeps 1 ms
    };

    explicit CSelectReactor(bool busyPoll = false);
    ~CSelectReactor() override;

    void DispatchIOs() override;

protected:
    void OnEventQueued() override;
    // How long this turn may wait for its descriptors, in microseconds; -1 until a descriptor
    // or the wake-up ends it.
    int64_t WaitMicroseconds();

private:
    // Adds the descriptor to this turn's wait for the given events, once per descriptor.
    void Watch(int fd, short events);
    // Whether the descriptor was watched for the events in this turn's wait and is ready for them.
    bool IsReady(int fd, short events, short ready) const;

    bool m_bBusyPoll;
    int m_nWakeId;                  // event descriptor that ends a wait; -1: short turns only
    std::atomic<bool> m_bSleeping;  // in a wait that only a descriptor or the wake-up ends
    bool m_bWakeSourcesArmed = false; // until this turn's wait is over
    // This turn's wait, kept between turns so that a turn allocates nothing: one entry per
    // descriptor, and for each descriptor its entry's index + 1 (0: not in the wait).
    std::vector<pollfd> m_fds;
    std::vector<int> m_slots;
    bool m_bWatchRefused = false; // memory ran out for a descriptor: this turn stays short
};

} // namespace varno_nkt
