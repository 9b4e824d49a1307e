#include "event/OutputQueue.h"

#include "event/PrintedTexts.h"
#include "platform/ForkRenewal.h"
#include "platform/OsThread.h"
#include "platform/WriteSignalGuard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/resource.h>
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
// The writer runs no callback; the deepest it goes is the formatting of the count line.
constexpr size_t kWriterStack = 64 * 1024;

// Constant-initialised: another copy may share it before this one's statics run.
std::atomic<int64_t> g_ownStall{0};
std::atomic<std::atomic<int64_t>*> g_stall{&g_ownStall};

COutputQueue*& Slot();

void RenewInChild() {
    ReplaceInForkChild(Slot());
    g_stall.load()->store(0);
}

void DrainAtExit() { Slot()->DrainAtEnd(); }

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

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The lines in text that were not written, a count line as the lines it stood for.
unsigned long LinesIn(const char* rest, size_t length) {
    // The count line's words after its number.
    static_assert(text::kLinesNotPrinted[0] == '%' && text::kLinesNotPrinted[1] == 'l' &&
                      text::kLinesNotPrinted[2] == 'u',
                  "the count line starts with its number");
    static constexpr const char* kToldWords = text::kLinesNotPrinted + 3;
    static constexpr size_t kToldLength = sizeof text::kLinesNotPrinted - 1 - 3;
    unsigned long lines = 0;
    const char* const end = rest + length;
    while (rest < end) {
        const char* eol =
            static_cast<const char*>(memchr(rest, '\n', static_cast<size_t>(end - rest)));
        const char* next = eol != nullptr ? eol + 1 : end;
        unsigned long told = 0;
        const char* digit = rest;
        for (; digit < next && *digit >= '0' && *digit <= '9'; ++digit) {
            told = told * 10 + static_cast<unsigned long>(*digit - '0');
        }
        const bool countLine = digit > rest && static_cast<size_t>(next - digit) == kToldLength &&
                               memcmp(digit, kToldWords, kToldLength) == 0;
        lines += countLine ? told : 1;
        rest = next;
    }
    return lines;
}

// What the output took: less than length when it refuses the rest, which is not written, and
// neither is the rest of the batch.
size_t WriteAll(const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(STDOUT_FILENO, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output the application made non-blocking: sleep until it takes bytes again.
            pollfd out = {STDOUT_FILENO, POLLOUT, 0};
            if ((poll(&out, 1, -1) < 0 && errno != EINTR) || (out.revents & POLLNVAL) != 0) {
                return done;
            }
            continue;
        }
        return done;
    }
    return done;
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
    int64_t fileEnd = -1;
    if (fstat(STDOUT_FILENO, &st) == 0) {
        fileEnd = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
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
    // Without a writer (it could not be started) every line writes what waits, as far as it goes.
    if (idle || !m_writerStarted) {
        WriteAtOnce(hold, fileEnd);
    } else {
        WakeWriter();
    }
}

void COutputQueue::WriteAtOnce(std::unique_lock<std::mutex>& hold, int64_t fileEnd) {
    for (int round = 0; round < kRoundsAtOnce && m_fillUsed > 0 && !m_busy; ++round) {
        TakeBatch();
        hold.unlock();
        bool finished = true;
        if (fileEnd >= 0) {
            WriteBatch(false, fileEnd);
            fileEnd += static_cast<int64_t>(m_outAt);
        } else {
            finished = WriteBatchWithoutWaiting();
        }
        hold.lock();
        if (!finished) {
            m_handedOver = true;
            WakeWriter();
            if (m_writerStarted) {
                return;
            }
            // Nobody to hand the rest to: it is dropped and counted, the writer tried again at
            // the next line.
            m_handedOver = false;
        }
        EndBatch();
    }
    if (m_fillUsed > 0 && !m_busy) {
        WakeWriter();
    }
}

void COutputQueue::Drain(std::chrono::milliseconds stall) {
    std::atomic<int64_t> until{0};
    Drain(stall, until);
}

void COutputQueue::DrainAtEnd() { Drain(kExitStall, *g_stall.load()); }

void COutputQueue::Drain(std::chrono::milliseconds stall, std::atomic<int64_t>& until) {
    const int64_t stallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(stall).count();
    std::unique_lock<std::mutex> hold(m_lock);
    auto pending = [this] { return m_busy || m_fillUsed > 0; };
    if (!pending()) {
        return;
    }
    int64_t unset = 0;
    // The first to wait sets the end; whoever waits while it stands (another copy's handler after
    // an output that took nothing) keeps it.
    until.compare_exchange_strong(unset, Now() + stallNs);
    while (pending()) {
        if (!m_busy) {
            WakeWriter();
            if (!m_writerStarted) {
                return;
            }
        }
        const uint64_t seen = m_progress;
        const std::chrono::steady_clock::time_point end{std::chrono::nanoseconds(until.load())};
        if (!m_written.wait_until(hold, end, [&] { return !pending() || m_progress != seen; })) {
            return;
        }
        // The output reads: it has another stall's time from here.
        const int64_t later = Now() + stallNs;
        int64_t was = until.load();
        while (was < later && !until.compare_exchange_weak(was, later)) {
        }
    }
    // All written: a copy that waits later, however much later, has a second of its own.
    int64_t end = until.load();
    if (end > Now()) {
        until.compare_exchange_strong(end, 0);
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
        WriteBatch(true, -1);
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
    // What the output refused (a reader gone, the file-size limit) counts as a full queue does.
    const bool whole = m_outAt >= m_outUsed;
    if (!whole) {
        m_dropped += LinesIn(m_out + m_outAt, m_outUsed - m_outAt);
    }
    m_busy = false;
    m_outUsed = 0;
    m_outAt = 0;
    ++m_progress;
    // The output took lines again: the gap is told where it stood. After a refusal the count
    // waits for the next line, so that an output that refuses everything is not tried for ever.
    if (whole && m_dropped > 0 && m_fillUsed == 0 && Put(text::kLinesNotPrinted, m_dropped)) {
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
    m_writerStarted = COsThread::StartDetached(RunWriter, this, kWriterStack);
}

void COutputQueue::WriteBatch(bool byWriter, int64_t fileEnd) {
    // A write at the file-size limit raises SIGXFSZ on the calling thread, which may be the
    // application's, as a reader gone raises SIGPIPE. The writer, started while the library may
    // be loading, does not ask whether it is the library's own: it is.
    const CWriteSignalGuard guard = byWriter ? CWriteSignalGuard(true) : CWriteSignalGuard();
    while (m_outAt < m_outUsed) {
        size_t length = ChunkLength(m_out + m_outAt, m_outUsed - m_outAt);
        if (fileEnd >= 0) {
            length = BeforeSizeLimit(fileEnd, m_out + m_outAt, length);
            if (length == 0) {
                return;
            }
        }
        const size_t done = WriteAll(m_out + m_outAt, length);
        m_outAt += done;
        if (done < length) {
            m_sizeLimitKnown = false;
            return;
        }
        fileEnd = fileEnd >= 0 ? fileEnd + static_cast<int64_t>(length) : -1;
        Progressed();
    }
}

size_t COutputQueue::BeforeSizeLimit(int64_t fileEnd, const char* text, size_t length) {
    const uint64_t end = static_cast<uint64_t>(fileEnd) + length;
    if (!m_sizeLimitKnown || end > m_sizeLimit) {
        // Read only when it may stand in the way: it may have been raised since.
        struct rlimit limit;
        m_sizeLimitKnown = getrlimit(RLIMIT_FSIZE, &limit) == 0;
        m_sizeLimit =
            !m_sizeLimitKnown || limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
    }
    if (end <= m_sizeLimit) {
        return length;
    }
    const uint64_t room = static_cast<uint64_t>(fileEnd) < m_sizeLimit
                              ? m_sizeLimit - static_cast<uint64_t>(fileEnd)
                              : 0;
    for (size_t i = static_cast<size_t>(std::min<uint64_t>(room, length)); i > 0; --i) {
        if (text[i - 1] == '\n') {
            return i;
        }
    }
    return 0;
}

bool COutputQueue::WriteBatchWithoutWaiting() {
    const CWriteSignalGuard guard;
    while (m_outAt < m_outUsed) {
        // Whole lines at a time, which a pipe takes whole or not at all.
        iovec rest = {m_out + m_outAt, ChunkLength(m_out + m_outAt, m_outUsed - m_outAt)};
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

std::atomic<int64_t>* SharedOutputStall() { return g_stall.load(); }

void ShareOutputStall(std::atomic<int64_t>* other) {
    if (other != nullptr) {
        g_stall.store(other);
    }
}

} // namespace varno_nkt
