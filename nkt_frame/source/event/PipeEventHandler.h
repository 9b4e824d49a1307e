// Wakes a reactor from other threads: an event descriptor watched by the reactor; a notification
// written to it ends the reactor's wait. Nothing outside the process can reach it.
#pragma once

#include "event/EventHandler.h"
#include "event/Reactor.h"
#include "flow/FlowAppendListener.h"

#include <atomic>
#include <cstdint>

namespace varno_nkt {

class CPipeEventHandler : public CEventHandler, public CFlowAppendListener, public CWakeSource {
public:
    enum {
        RATE_WINDOW_MS = 15,
        MAX_CALLS_PER_MS = 40, // above this, a window's successor writes nothing
    };

    // With create set, builds the descriptor and registers with the reactor; when it cannot be
    // built it prints its fault lines and IsOpen stays false.
    CPipeEventHandler(CReactor* reactor, bool create = true);
    ~CPipeEventHandler() override;

    int HandleInput() override;
    void GetIds(int* readId, int* writeId) override;
    // Called by any thread after it has queued work for the reactor. Keeps at most one unread
    // notification and writes nothing while calls come faster than 40 per millisecond, unless
    // the reactor has already gone to sleep counting on this pipe.
    void Notify() override;
    // True when the next call would write (or find one still unread): the reactor may then sleep,
    // and until DisarmWake every call leaves a notification for it. Otherwise it must keep to
    // short turns.
    bool ArmWake() override;
    void DisarmWake() override;

    bool IsOpen() const { return m_nEventId >= 0; }
    uint32_t GetBytesWritten() const { return m_nBytesWritten.load(std::memory_order_relaxed); }
    uint32_t GetBytesRead() const { return m_nBytesRead.load(std::memory_order_relaxed); }

private:
    // Null on success, else the fault text.
    const char* CreatePipe();

    int m_nEventId; // read and written: one notification per write, all of them per read
    // The rate window and the reactor's promise to sleep in one word, changed only as a whole:
    // window start, calls in the window, writing allowed, reactor armed.
    std::atomic<uint64_t> m_nState;
    bool m_bCreate;
    std::atomic<uint32_t> m_nBytesWritten;
    std::atomic<uint32_t> m_nBytesRead;
    bool m_bReadBroken;               // a read failed for good: no longer watched
    std::atomic<bool> m_bWriteBroken; // a write failed for good: no further writes
};

} // namespace varno_nkt
