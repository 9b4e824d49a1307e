#include "event/OutputQueue.h"

#include "event/PrintedTexts.h"
#include "platform/ForkRenewal.h"
#include "platform/OsThread.h"
#include "platform/SigPipeGuard.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

// At exit what is queued still reaches an output that reads; one that takes nothing for this
// long does not hold the exit up any longer.
constexpr std::chrono::seconds kExitStall(1);
// Batches a caller writes at once before it leaves the rest to the writer, so that lines other
// threads print meanwhile never keep it long.
constexpr int kRoundsAtOnce = 4;

COutputQueue*& Slot();

void RenewInChild() { ReplaceInForkChild(Slot()); }

void DrainAtExit() { Slot()->Drain(kExitStall); }

COutputQueue* MakeFirst() {
    RenewInForkChild(RenewInChild);
    atexit(DrainAtExit);
    return new COutputQueue;
}

// Never destroyed: the library's threads print after static destruction.
COutputQueue*& Slot() {
    static COutputQueue* queue = MakeFirst();
    return queue;
}

// The writer keeps SIGPIPE blocked; the one a closed reader raised is taken off it, so that
// nothing is left pending.
void TakePendingSigPipe() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) {
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec none = {0, 0};
    sigtimedwait(&set, nullptr, &none);
}

// False when the output refuses the bytes: they, and the rest of the batch, are dropped.
bool WriteAll(const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output the application made non-blocking: sleep until it takes bytes again.
            pollfd out = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&out, 1, -1) < 0 && errno != EINTR) {
                return false;
            }
            if ((out.revents & POLLNVAL) != 0) {
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EPIPE) {
            TakePendingSigPipe();
        }
        return false;
    }
    return true;
}

// As much of text as one write takes whole on a pipe, cut after a line, so that the lines do
// not mix with what the application writes there at the same time.
size_t ChunkLength(const char* text, size_t length) {
    if (length <= PIPE_BUF) {
        return length;
    }
    for (size_t i = PIPE_BUF; i > 0; --i) {
        if (text[i - 1] == '\n') {
            return i;
        }
    }
    const void* end = memchr(text + PIPE_BUF, '\n', length - PIPE_BUF);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) + 1 : length;
}

} // namespace

COutputQueue& COutputQueue::Instance() { return *Slot(); }

void COutputQueue::Print(const char* format, va_list args) {
    struct stat st;
    bool file = false;
    if (fstat(STDOUT_FILENO, &st) == 0) {
        file = S_ISREG(st.st_mode);
    } else if (errno == EBADF) {
        // No standard output (a daemon's): nothing would take the line.
        return;
    }
    std::unique_lock<std::mutex> hold(m_lock);
    const bool idle = !m_busy && m_fillUsed == 0;
    Append(format, args);
    if (m_fillUsed == 0 || m_busy) {
        // Dropped, or the thread that writes takes it on.
        return;
    }
    if (idle) {
        WriteAtOnce(hold, file);
    } else {
        WakeWriter();
    }
}

void COutputQueue::WriteAtOnce(std::unique_lock<std::mutex>& hold, bool file) {
    for (int round = 0; round < kRoundsAtOnce && m_fillUsed > 0 && !m_busy; ++round) {
        TakeBatch();
        hold.unlock();
        bool finished = true;
        if (file) {
            WriteBatch();
        } else {
            finished = WriteBatchWithoutWaiting();
        }
        hold.lock();
        if (!finished) {
            m_handedOver = true;
            WakeWriter();
            return;
        }
        EndBatch();
    }
    if (m_fillUsed > 0 && !m_busy) {
        WakeWriter();
    }
}

void COutputQueue::Drain(std::chrono::milliseconds stall) {
    std::unique_lock<std::mutex> hold(m_lock);
    auto pending = [this] { return m_busy || m_fillUsed > 0; };
    while (pending()) {
        if (!m_busy) {
            WakeWriter();
            if (!m_writerStarted) {
                return;
            }
        }
        const uint64_t seen = m_progress;
        if (!m_written.wait_for(hold, stall, [&] { return !pending() || m_progress != seen; })) {
            return;
        }
    }
}

void COutputQueue::RunWriter(void* self) { static_cast<COutputQueue*>(self)->WriteLoop(); }

void COutputQueue::WriteLoop() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_queued.wait(hold, [this] { return m_handedOver || (m_fillUsed > 0 && !m_busy); });
        if (m_handedOver) {
            m_handedOver = false;
        } else {
            TakeBatch();
        }
        hold.unlock();
        WriteBatch();
        hold.lock();
        EndBatch();
    }
}

void COutputQueue::Append(const char* format, va_list args) {
    if (m_dropped > 0) {
        if (!Put(text::kLinesNotPrinted, m_dropped)) {
            ++m_dropped;
            return;
        }
        m_dropped = 0;
    }
    if (!VPut(format, args)) {
        ++m_dropped;
    }
}

bool COutputQueue::Put(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool put = VPut(format, args);
    va_end(args);
    return put;
}

bool COutputQueue::VPut(const char* format, va_list args) {
    const size_t room = kHalfBytes - m_fillUsed;
    const int n = vsnprintf(m_fill + m_fillUsed, room, format, args);
    if (n < 0 || static_cast<size_t>(n) >= room) {
        return false;
    }
    m_fillUsed += static_cast<size_t>(n);
    return true;
}

void COutputQueue::TakeBatch() {
    char* const taken = m_fill;
    m_fill = m_out;
    m_out = taken;
    m_outUsed = m_fillUsed;
    m_outAt = 0;
    m_fillUsed = 0;
    m_busy = true;
}

void COutputQueue::EndBatch() {
    m_busy = false;
    m_outUsed = 0;
    m_outAt = 0;
    ++m_progress;
    // The output took lines again (or refused them for good): the gap is told where it stood.
    if (m_dropped > 0 && m_fillUsed == 0 && Put(text::kLinesNotPrinted, m_dropped)) {
        m_dropped = 0;
    }
    m_written.notify_all();
}

void COutputQueue::WakeWriter() {
    if (m_writerStarted) {
        m_queued.notify_one();
        return;
    }
    // Not waited for: the first line may come while the library is being loaded.
    m_writerStarted = COsThread::StartDetached(RunWriter, this);
}

void COutputQueue::WriteBatch() {
    while (m_outAt < m_outUsed) {
        const size_t length = ChunkLength(m_out + m_outAt, m_outUsed - m_outAt);
        if (!WriteAll(m_out + m_outAt, length)) {
            return;
        }
        m_outAt += length;
        Progressed();
    }
}

bool COutputQueue::WriteBatchWithoutWaiting() {
    // A reader that has gone raises SIGPIPE on the calling thread, which may be the application's.
    const CSigPipeGuard guard;
    while (m_outAt < m_outUsed) {
        iovec rest = {m_out + m_outAt, m_outUsed - m_outAt};
        const ssize_t n = pwritev2(STDOUT_FILENO, &rest, 1, -1, RWF_NOWAIT);
        if (n > 0) {
            m_outAt += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EOPNOTSUPP || errno == EINVAL)) {
            // Full, or an output (a terminal) that cannot say so without waiting.
            return false;
        } else {
            // Refused for good: the rest is dropped.
            return true;
        }
    }
    return true;
}

void COutputQueue::Progressed() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_progress;
    }
    m_written.notify_all();
}

void WaitUntilLinesWritten() { COutputQueue::Instance().Drain(std::chrono::seconds(10)); }

} // namespace varno_nkt
