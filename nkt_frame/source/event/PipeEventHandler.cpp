#include "event/PipeEventHandler.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "platform/Socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

bool IsTransient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

CPipeEventHandler::CPipeEventHandler(CReactor* reactor, bool create)
    : CEventHandler(reactor), m_nEventId(-1), m_nWindowStart(reactor->GetClock()),
      m_nCallsInWindow(0), m_bWritingAllowed(false), m_bCreate(create), m_nBytesWritten(0),
      m_nBytesRead(0), m_bReadBroken(false), m_bWriteBroken(false) {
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

    // A semaphore counter: each read takes one notification, as a one-byte read took one byte.
    int id = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (id == 0) {
        // Descriptor 0 is never watched.
        int moved = fcntl(id, F_DUPFD_CLOEXEC, 1);
        close(id);
        id = moved;
    }
    if (id < 0) {
        return text::kPipeSocketFailed;
    }
    m_nEventId = id;
    return nullptr;
}

void CPipeEventHandler::GetIds(int* readId, int* writeId) {
    // A pipe that was never built is not watched at all: a negative id would be served every turn.
    *readId = (m_nEventId >= 0 && !m_bReadBroken) ? m_nEventId : 0;
    *writeId = 0;
}

int CPipeEventHandler::HandleInput() {
    uint64_t count = 0;
    ssize_t n = read(m_nEventId, &count, sizeof count);
    if (n == ssize_t(sizeof count)) {
        m_nBytesRead.fetch_add(uint32_t(count), std::memory_order_relaxed);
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

void CPipeEventHandler::Notify() {
    m_pReactor->SetNotifyFlag(true);
    uint32_t calls = m_nCallsInWindow.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t now = m_pReactor->GetClock();
    uint32_t elapsed = now - m_nWindowStart.load(std::memory_order_relaxed);
    if (elapsed > RATE_WINDOW_MS) {
        m_nWindowStart.store(now, std::memory_order_relaxed);
        m_nCallsInWindow.store(0, std::memory_order_relaxed);
        bool allowed = uint64_t(calls) <= uint64_t(MAX_CALLS_PER_MS) * elapsed;
        m_bWritingAllowed.store(allowed, std::memory_order_relaxed);
        if (!allowed) {
            return;
        }
    }
    if (!m_bWritingAllowed.load(std::memory_order_relaxed) || m_nEventId < 0 ||
        m_bWriteBroken.load(std::memory_order_relaxed)) {
        return;
    }
    uint32_t written = m_nBytesWritten.load(std::memory_order_relaxed);
    if (int32_t(written - m_nBytesRead.load(std::memory_order_relaxed)) > 0) {
        return;
    }
    uint64_t one = 1;
    ssize_t n = write(m_nEventId, &one, sizeof one);
    if (n == ssize_t(sizeof one)) {
        m_nBytesWritten.fetch_add(1, std::memory_order_relaxed);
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

bool CPipeEventHandler::WakesOnNextCall() {
    if (m_nEventId < 0 || m_bReadBroken || m_bWriteBroken.load(std::memory_order_relaxed)) {
        return false;
    }
    // The reactor's clock stands still while it sleeps, so the next call's decision is known now.
    uint32_t elapsed = m_pReactor->GetClock() - m_nWindowStart.load(std::memory_order_relaxed);
    if (elapsed > RATE_WINDOW_MS) {
        // That call closes the window. Room is left for the threads that may call with it.
        uint64_t calls = m_nCallsInWindow.load(std::memory_order_relaxed);
        return calls + MAX_CALLS_PER_MS <= uint64_t(MAX_CALLS_PER_MS) * elapsed;
    }
    return m_bWritingAllowed.load(std::memory_order_relaxed);
}

} // namespace varno_nkt
