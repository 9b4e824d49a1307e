#include "event/PipeEventHandler.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "platform/Descriptor.h"
#include "platform/Socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

bool IsTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The state word: window start in the low 32 bits, then 30 bits of calls in the window
// (saturating), writing allowed, and the reactor armed.
constexpr uint64_t kCallsMax = (uint64_t(1) << 30) - 1;
constexpr uint64_t kAllowed = uint64_t(1) << 62;
constexpr uint64_t kArmed = uint64_t(1) << 63;

uint32_t WindowStart(uint64_t state) { return uint32_t(state); }
uint64_t Calls(uint64_t state) { return (state >> 32) & kCallsMax; }

uint64_t PackState(uint32_t start, uint64_t calls, bool allowed, bool armed) {
    return uint64_t(start) | (std::min(calls, kCallsMax) << 32) | (allowed ? kAllowed : 0) |
           (armed ? kArmed : 0);
}

// Milliseconds since the window start; a clock read before another call moved the start on
// counts as none.
int64_t Elapsed(uint32_t now, uint64_t state) {
    return std::max<int32_t>(0, int32_t(now - WindowStart(state)));
}

} // namespace

CPipeEventHandler::CPipeEventHandler(CReactor* reactor, bool create)
    : CEventHandler(reactor), m_nEventId(-1),
      m_nState(PackState(reactor->GetClock(), 0, false, false)), m_bCreate(create),
      m_nBytesWritten(0), m_nBytesRead(0), m_bReadBroken(false), m_bWriteBroken(false) {
    // Also without a descriptor: the reactor then knows that appends cannot wake it.
    m_pReactor->RegisterWakeSource(this);
    if (!m_bCreate) {
        return;
    }
    const char* fault = CreatePipe();
    if (fault != nullptr) {
        NKT_RUNTIME_ERROR(fault);
        NKT_RUNTIME_ERROR(text::kPipeCreateFailed);
        return;
    }
    m_pReactor->RegisterIO(this);
}

CPipeEventHandler::~CPipeEventHandler() {
    m_pReactor->RemoveWakeSource(this);
    if (m_nEventId >= 0) {
        close(m_nEventId);
    }
}

const char* CPipeEventHandler::CreatePipe() {
    char location[64];
    snprintf(location, sizeof location, text::kPipeServiceLocation, 0);
    PrintLine(text::kPipeServiceLine, location, int(getpid()));

    // A read takes the whole counter: whatever a stray writer added costs one turn, not one per
    // unit it added.
    int id = MoveAboveStdio(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (id < 0) {
        return text::kPipeSocketFailed;
    }
    m_nEventId = id;
    return nullptr;
}

void CPipeEventHandler::GetIds(int* readId, int* writeId) {
    // A pipe that was never built is not watched at all.
    *readId = (m_nEventId >= 0 && !m_bReadBroken) ? m_nEventId : NO_DESCRIPTOR;
    *writeId = NO_DESCRIPTOR;
}

int CPipeEventHandler::HandleInput() {
    uint64_t count = 0;
    ssize_t n = read(m_nEventId, &count, sizeof count);
    if (n == ssize_t(sizeof count)) {
        // The count is never trusted: the descriptor may have sat at 1 or 2 for an instant, and
        // anyone may write there. Every call counted by now has written or is about to, so its
        // notification is taken or still to come. A read-modify-write, as in Notify: see there.
        m_nBytesRead.exchange(m_nBytesWritten.load(), std::memory_order_acq_rel);
        return 0;
    }
    int savedErrno = n < 0 ? errno : 0;
    if (n < 0 && IsTransient(savedErrno)) {
        return 0;
    }
    CEventMonitor::Instance().Report(LOG_ERROR, "Pipe", text::kPipeReadErrorReport, int(n),
                                     GetLastSocketError());
    PrintLine(text::kPipeReadErrorLine, strerror(savedErrno));
    // Such a descriptor would be readable, and fail, on every turn.
    m_bReadBroken = true;
    return 0;
}

// Why no append goes unseen while the reactor sleeps. The reactor's look at its flows, before it
// arms, sees every append made before it. For a later one, its call and the arming meet in a
// compare-and-swap on the state word, so one of them comes first:
// - Arming first: the call finds the reactor armed and writes, even in a paused window.
// - The call first: a call that paused writing left a paused window, on which the reactor does
//   not arm but keeps to short turns; any other call writes.
// A call skips its write only for a notification still unread: that one ends the wait, or, if
// the reactor has read it meanwhile, its next look at the flows sees the append.
void CPipeEventHandler::Notify() {
    m_pReactor->SetNotifyFlag(true);
    uint64_t state = m_nState.load();
    uint64_t next = 0;
    bool wakes = false;
    do {
        uint32_t now = m_pReactor->GetClock();
        uint64_t calls = Calls(state) + 1;
        int64_t elapsed = Elapsed(now, state);
        bool armed = (state & kArmed) != 0;
        bool allowed = (state & kAllowed) != 0;
        if (elapsed > RATE_WINDOW_MS) {
            // The window closes; the next one writes when this one counted at most 40 calls,
            // this one included, per millisecond.
            allowed = calls <= uint64_t(MAX_CALLS_PER_MS) * uint64_t(elapsed);
            next = PackState(now, 0, allowed, armed);
        } else {
            next = PackState(WindowStart(state), calls, allowed, armed);
        }
        wakes = allowed || armed;
    } while (!m_nState.compare_exchange_weak(state, next));

    if (!wakes || m_nEventId < 0 || m_bWriteBroken.load(std::memory_order_relaxed)) {
        return;
    }
    uint32_t written = m_nBytesWritten.load();
    // Read by a read-modify-write, so that it is ordered with the reactor's count of a read:
    // either it sees that read, or the read follows it and the reactor's next look at its flows
    // sees the append made before this call.
    uint32_t read = m_nBytesRead.fetch_add(0, std::memory_order_acq_rel);
    if (int32_t(written - read) > 0) {
        return;
    }
    // Counted before the write, so that a read which meets the write counts it too.
    m_nBytesWritten.fetch_add(1);
    uint64_t one = 1;
    ssize_t n;
    do {
        n = write(m_nEventId, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof one)) {
        return;
    }
    int savedErrno = n < 0 ? errno : 0;
    CEventMonitor::Instance().Report(LOG_ERROR, "Pipe", text::kPipeWriteErrorReport, int(n),
                                     GetLastSocketError());
    PrintLine(text::kPipeWriteErrorLine, strerror(savedErrno));
    if (!IsTransient(savedErrno)) {
        // A descriptor that cannot be written would fail, and print, on every append.
        m_bWriteBroken.store(true, std::memory_order_relaxed);
    }
}

bool CPipeEventHandler::ArmWake() {
    if (m_nEventId < 0 || m_bReadBroken || m_bWriteBroken.load(std::memory_order_relaxed)) {
        return false;
    }
    uint64_t state = m_nState.load();
    do {
        int64_t elapsed = Elapsed(m_pReactor->GetClock(), state);
        // The decision the next call would take: a window that ends on it pauses writing when
        // that call is one too many.
        bool writes = elapsed > RATE_WINDOW_MS
                          ? Calls(state) + 1 <= uint64_t(MAX_CALLS_PER_MS) * uint64_t(elapsed)
                          : (state & kAllowed) != 0;
        if (!writes) {
            return false;
        }
    } while (!m_nState.compare_exchange_weak(state, state | kArmed));
    return true;
}

void CPipeEventHandler::DisarmWake() {
    m_nState.fetch_and(~kArmed);
}

} // namespace varno_nkt
