// Wakes a reactor from other threads: a connected pair of loopback TCP sockets, the read end
// watched by the reactor; a byte written on the other end ends its wait.
#pragma once

#include "event/EventHandler.h"
#include "flow/FlowAppendListener.h"

#include <atomic>
#include <cstdint>

namespace varno_nkt {

class CPipeEventHandler : public CEventHandler, public CFlowAppendListener {
public:
    enum {
        RATE_WINDOW_MS = 15,
        MAX_CALLS_PER_MS = 40, // above this, a window's successor writes nothing
        ACCEPT_ATTEMPTS = 20,
        CONNECT_WAIT_MS = 5000,
    };

    // With create set, builds the pair and registers with the reactor; when the pair cannot be
    // built it prints its fault lines and IsOpen stays false.
    CPipeEventHandler(CReactor* reactor, bool create = true);
    ~CPipeEventHandler() override;

    int HandleInput() override;
    void GetIds(int* readId, int* writeId) override;
    // Called by any thread after it has queued work for the reactor. Keeps at most one unread
    // byte in the pipe and writes nothing while calls come faster than 40 per millisecond.
    void Notify() override;

    bool IsOpen() const { return m_nReadSocket >= 0 && m_nWriteSocket >= 0; }
    uint32_t GetBytesWritten() const { return m_nBytesWritten.load(std::memory_order_relaxed); }
    uint32_t GetBytesRead() const { return m_nBytesRead.load(std::memory_order_relaxed); }

private:
    // Null on success, else the fault text.
    const char* CreatePipe();

    int m_nReadSocket;
    int m_nWriteSocket;
    std::atomic<uint32_t> m_nWindowStart;
    std::atomic<uint32_t> m_nCallsInWindow;
    std::atomic<bool> m_bWritingAllowed;
    char m_byte;
    bool m_bCreate;
    std::atomic<uint32_t> m_nBytesWritten;
    std::atomic<uint32_t> m_nBytesRead;
    bool m_bReadClosed;               // end of file seen: no longer watched
    std::atomic<bool> m_bWriteBroken; // a send failed for good: no further writes
};

} // namespace varno_nkt
