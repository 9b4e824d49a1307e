#include "event/SelectReactor.h"

#include "event/EventHandler.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/OsThread.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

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

void CSelectReactor::Watch(int fd, short events) {
    if (fd < 0) {
        return;
    }
    try {
        if (size_t(fd) >= m_slots.size()) {
            m_slots.resize(size_t(fd) + 1, 0);
        }
        if (m_slots[size_t(fd)] == 0) {
            // Room for this entry and the wake-up's.
            if (m_fds.size() + 2 > m_fds.capacity()) {
                m_fds.reserve(2 * m_fds.capacity() + 2);
            }
            m_fds.push_back(pollfd{fd, 0, 0});
            m_slots[size_t(fd)] = int(m_fds.size());
        }
    } catch (const std::bad_alloc&) {
        // The descriptor waits for a later turn, which comes soon.
        m_bWatchRefused = true;
        return;
    }
    m_fds[size_t(m_slots[size_t(fd)] - 1)].events |= events;
}

bool CSelectReactor::IsReady(int fd, short events, short ready) const {
    if (fd < 0 || size_t(fd) >= m_slots.size() || m_slots[size_t(fd)] == 0) {
        return false;
    }
    const pollfd& entry = m_fds[size_t(m_slots[size_t(fd)] - 1)];
    return (entry.events & events) != 0 && (entry.revents & ready) != 0;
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

    // The last turn's wait is forgotten only now: the loop below looks its descriptors up.
    for (const pollfd& entry : m_fds) {
        m_slots[size_t(entry.fd)] = 0;
    }
    m_fds.clear();
    m_bWatchRefused = false;
    for (CEventHandler* handler : m_ioHandlers) {
        int readId = NO_DESCRIPTOR;
        int writeId = NO_DESCRIPTOR;
        handler->GetIds(&readId, &writeId);
        Watch(readId, POLLIN);
        Watch(writeId, POLLOUT);
    }
    const size_t watched = m_fds.size();

    // After GetIds: publishing there may have queued events.
    int64_t waitUs = WaitMicroseconds();
    if (m_bWatchRefused && (waitUs < 0 || waitUs > WAIT_TIMEOUT_US)) {
        waitUs = WAIT_TIMEOUT_US;
    }
    if (m_nWakeId < 0 && watched == 0) {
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

    // poll() in place of select(): an fd_set cannot hold descriptors past 1023. The wake-up
    // goes last and has no slot: it is no handler's descriptor.
    if (m_nWakeId >= 0) {
        try {
            m_fds.push_back(pollfd{m_nWakeId, POLLIN, 0});
        } catch (const std::bad_alloc&) {
            // Only before the first descriptor: nothing but a short turn ends this wait then.
            if (waitUs < 0 || waitUs > WAIT_TIMEOUT_US) {
                waitUs = WAIT_TIMEOUT_US;
            }
        }
    }
    timespec limit{time_t(waitUs / 1000000), long(waitUs % 1000000) * 1000};
    int ready = ppoll(m_fds.data(), nfds_t(m_fds.size()), waitUs < 0 ? nullptr : &limit, nullptr);
    m_bSleeping.store(false, std::memory_order_relaxed);
    if (m_bWakeSourcesArmed) {
        m_bWakeSourcesArmed = false;
        DisarmWakeSources();
    }
    SyncTime();
    bool woken = watched < m_fds.size() && (m_fds[watched].revents & POLLIN) != 0;
    m_fds.resize(watched);
    if (ready > 0 && woken) {
        uint64_t count = 0;
        ssize_t r = read(m_nWakeId, &count, sizeof count);
        (void)r;
        // The wake-up is no descriptor of a handler: a turn with nothing else ready serves none.
        --ready;
    }
    if (ready <= 0 && !HasBufferedInput()) {
        return;
    }

    // Handlers registered during this turn wait for the next one: the ready sets predate them.
    size_t count = m_ioHandlers.size();
    for (size_t i = 0; i < count; ++i) {
        CEventHandler* handler = m_ioHandlers[i];
        if (handler == nullptr) {
            continue;
        }
        int readId = NO_DESCRIPTOR;
        int writeId = NO_DESCRIPTOR;
        handler->GetIds(&readId, &writeId);
        if (readId <= EVERY_READY_TURN ||
            (readId >= 0 && (IsReady(readId, POLLIN, kReadReady) || handler->HasBufferedInput()))) {
            handler->HandleInput();
        }
        if (m_ioHandlers[i] == nullptr) {
            continue;
        }
        if (writeId <= EVERY_READY_TURN || IsReady(writeId, POLLOUT, kWriteReady)) {
            handler->HandleOutput();
        }
    }
}

} // namespace varno_nkt
