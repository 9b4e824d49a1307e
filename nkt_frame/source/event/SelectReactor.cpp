#include "event/SelectReactor.h"

#include "event/EventHandler.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/OsThread.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

// One direction's descriptors, as a select() set would hold them: each once, at most 64.
struct TWatchSet {
    int fds[CSelectReactor::MAX_WATCHED];
    int count = 0;

    void Add(int fd) {
        if (fd <= 0 || count == CSelectReactor::MAX_WATCHED || Has(fd)) {
            return;
        }
        fds[count++] = fd;
    }
    bool Has(int fd) const { return std::find(fds, fds + count, fd) != fds + count; }
};

// A descriptor that failed or was closed counts as ready, so that its owner meets the error on
// its next call instead of the wait reporting it on every turn.
constexpr short kReadReady = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short kWriteReady = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

} // namespace

CSelectReactor::CSelectReactor(bool busyPoll)
    : m_bBusyPoll(busyPoll), m_nWakeId(MoveAboveStdio(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))),
      m_bSleeping(false) {}

CSelectReactor::~CSelectReactor() {
    if (m_nWakeId >= 0) {
        close(m_nWakeId);
    }
}

void CSelectReactor::OnEventQueued() {
    // Only a loop that went to sleep needs the write; the flag is set before its last look at
    // the queue, so an event queued after that look always finds it set.
    if (m_bSleeping.load() && m_bSleeping.exchange(false)) {
        uint64_t one = 1;
        ssize_t n = write(m_nWakeId, &one, sizeof one);
        (void)n;
    }
}

int64_t CSelectReactor::WaitMicroseconds() {
    if (m_bBusyPoll || HasPendingWork()) {
        return 0;
    }
    // A clock moved by hand does not pass while the loop sleeps, a wake source that may let a
    // call pass relies on the loop looking again within a short turn, and a turn driven from
    // outside the loop's own run has nobody to wake it.
    if (m_nWakeId < 0 || !IsRunning() || !CClock::IsSystemSource()) {
        return WAIT_TIMEOUT_US;
    }
    // Last: the sources stay armed until the wait is over.
    if (!ArmWakeSources()) {
        return WAIT_TIMEOUT_US;
    }
    m_bWakeSourcesArmed = true;
    // Read afresh: the loop's own clock may be a whole sleep old.
    int64_t wait = -1;
    if (m_bSecondsReadElsewhere.load(std::memory_order_relaxed)) {
        int64_t wall = CClock::WallMicroseconds();
        wait = 1000000 - ((wall % 1000000) + 1000000) % 1000000;
    }
    int64_t mono = CClock::MonotonicMicroseconds();
    int64_t timerMs = GetTimerQueue()->MillisecondsToNextExpiry(uint32_t(mono / 1000));
    if (timerMs >= 0) {
        // Due once the clock in whole milliseconds has reached the expiry.
        int64_t untilTimer = std::max<int64_t>(0, timerMs * 1000 - mono % 1000);
        wait = wait < 0 ? untilTimer : std::min(wait, untilTimer);
    }
    return wait;
}

void CSelectReactor::DispatchIOs() {
    if (m_bIoListDirty) {
        m_ioHandlers.erase(std::remove(m_ioHandlers.begin(), m_ioHandlers.end(), nullptr),
                           m_ioHandlers.end());
        m_bIoListDirty = false;
    }

    TWatchSet readSet;
    TWatchSet writeSet;
    for (CEventHandler* handler : m_ioHandlers) {
        int readId = 0;
        int writeId = 0;
        handler->GetIds(&readId, &writeId);
        readSet.Add(readId);
        writeSet.Add(writeId);
    }

    // After GetIds: publishing there may have queued events.
    int64_t waitUs = WaitMicroseconds();
    if (m_nWakeId < 0 && readSet.count == 0 && writeSet.count == 0) {
        // Without the wake-up the wait is always a short turn.
        int sleepMs = SLEEP_MODE == 2 ? 1 : int(waitUs / 1000);
        if (!m_bBusyPoll && sleepMs > 0) {
            COsThread::SleepMilliseconds(unsigned(sleepMs));
        }
        SyncTime();
        return;
    }
    if (waitUs != 0 && m_nWakeId >= 0) {
        m_bSleeping.store(true);
        // An event queued since the look above found the flag down and wrote nothing.
        if (!GetEventQueue()->IsEmpty()) {
            waitUs = 0;
        }
    }

    // poll() in place of select(): an fd_set cannot hold descriptors past 1023.
    pollfd fds[2 * MAX_WATCHED + 1];
    int n = 0;
    for (int i = 0; i < readSet.count; ++i) {
        fds[n++] = pollfd{readSet.fds[i], POLLIN, 0};
    }
    for (int i = 0; i < writeSet.count; ++i) {
        fds[n++] = pollfd{writeSet.fds[i], POLLOUT, 0};
    }
    int watched = n;
    if (m_nWakeId >= 0) {
        fds[n++] = pollfd{m_nWakeId, POLLIN, 0};
    }
    timespec limit{time_t(waitUs / 1000000), long(waitUs % 1000000) * 1000};
    int ready = ppoll(fds, nfds_t(n), waitUs < 0 ? nullptr : &limit, nullptr);
    m_bSleeping.store(false, std::memory_order_relaxed);
    if (m_bWakeSourcesArmed) {
        m_bWakeSourcesArmed = false;
        DisarmWakeSources();
    }
    SyncTime();
    if (ready > 0 && watched < n && (fds[watched].revents & POLLIN) != 0) {
        uint64_t count = 0;
        ssize_t r = read(m_nWakeId, &count, sizeof count);
        (void)r;
        // The wake-up is no descriptor of a handler: a turn with nothing else ready serves none.
        --ready;
    }
    if (ready <= 0 && !HasBufferedInput()) {
        return;
    }

    TWatchSet readyRead;
    TWatchSet readyWrite;
    for (int i = 0; i < watched; ++i) {
        if (i < readSet.count) {
            if (fds[i].revents & kReadReady) {
                readyRead.Add(fds[i].fd);
            }
        } else if (fds[i].revents & kWriteReady) {
            readyWrite.Add(fds[i].fd);
        }
    }

    // Handlers registered during this turn wait for the next one: the ready sets predate them.
    size_t count = m_ioHandlers.size();
    for (size_t i = 0; i < count; ++i) {
        CEventHandler* handler = m_ioHandlers[i];
        if (handler == nullptr) {
            continue;
        }
        int readId = 0;
        int writeId = 0;
        handler->GetIds(&readId, &writeId);
        if (readId < 0 ||
            (readId > 0 && (readyRead.Has(readId) || handler->HasBufferedInput()))) {
            handler->HandleInput();
        }
        if (m_ioHandlers[i] == nullptr) {
            continue;
        }
        if (writeId < 0 || (writeId > 0 && readyWrite.Has(writeId))) {
            handler->HandleOutput();
        }
    }
}

} // namespace varno_nkt
