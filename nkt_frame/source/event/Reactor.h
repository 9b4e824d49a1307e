// An event loop that also serves sockets: handlers register, name their descriptors through GetIds,
// and are called back when one is ready.
#pragma once

#include "event/EventDispatcher.h"

#include <atomic>
#include <vector>

namespace varno_nkt {

class CEventHandler;

// Something that asks the loop not to wait while it still has work.
class CIdleHandler {
public:
    virtual bool HasWork() = 0;
    virtual ~CIdleHandler() = default;
};

// Wakes the loop from other threads, but may let a call pass without waking it (a rate limit).
// While it says it might, the loop keeps to short turns instead of sleeping until its next timer.
class CWakeSource {
public:
    // On the loop's thread, right before a wait that only a wake-up may end: true promises that
    // every call from now until DisarmWake wakes the loop; false keeps it to a short turn.
    virtual bool ArmWake() = 0;
    // On the loop's thread, once the wait is over.
    virtual void DisarmWake() = 0;
    virtual ~CWakeSource() = default;
};

class CReactor : public CEventDispatcher {
public:
    CReactor();

    // Registration and removal run on the reactor's thread, or while it is not running.
    // No duplicate test: a handler registered twice is served twice.
    virtual void RegisterIO(CEventHandler* handler);
    // Safe during a turn: the entry is nulled at once and dropped at the start of the next turn.
    virtual void RemoveIO(CEventHandler* handler);
    virtual void SetNotifyFlag(bool flag);
    virtual bool GetNotifyFlag();
    virtual void RegisterIdleHandler(CIdleHandler* handler);
    // An idle handler with work, a handler holding buffered input, a queued event or a due
    // timer: the next wait must not sleep.
    virtual bool HasPendingWork();
    // On the reactor's thread, or while it is not running.
    void RegisterWakeSource(CWakeSource* source);
    void RemoveWakeSource(CWakeSource* source);
    // Another thread stamps lines with the loop's clock in whole seconds: the loop then reads the
    // clock again as each second begins, however long it would sleep otherwise.
    void SetSecondsReadElsewhere() { m_bSecondsReadElsewhere.store(true); }
    // Some registered handler holds input that its descriptor no longer shows; each such handler
    // is served in the next turn whether its descriptor is ready or not.
    bool HasBufferedInput() const;

protected:
    // Whether every wake source promises to wake the loop until DisarmWakeSources; none stays
    // armed when one cannot promise it.
    bool ArmWakeSources();
    void DisarmWakeSources();

    std::vector<CEventHandler*> m_ioHandlers;
    bool m_bIoListDirty;
    std::atomic<bool> m_bNotifyFlag;
    std::vector<CIdleHandler*> m_idleHandlers;
    std::vector<CWakeSource*> m_wakeSources;
    std::atomic<bool> m_bSecondsReadElsewhere{false};
};

} // namespace varno_nkt
