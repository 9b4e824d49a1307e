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
    // Some registered handler holds input that its descriptor no longer shows; each such handler
    // is served in the next turn whether its descriptor is ready or not.
    bool HasBufferedInput() const;

protected:
    std::vector<CEventHandler*> m_ioHandlers;
    bool m_bIoListDirty;
    std::atomic<bool> m_bNotifyFlag;
    std::vector<CIdleHandler*> m_idleHandlers;
};

} // namespace varno_nkt
