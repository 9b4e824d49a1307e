#include "event/SelectReactor.h"

#include "event/EventHandler.h"
#include "platform/OsThread.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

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

CSelectReactor::CSelectReactor(bool busyPoll) : m_bBusyPoll(busyPoll) {}

void CSelectReactor::DispatchIOs() {
    int timeoutUs = HasPendingWork() ? 0 : WAIT_TIMEOUT_US;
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

    if (readSet.count == 0 && writeSet.count == 0) {
        int sleepMs = SLEEP_MODE == 2 ? 1 : timeoutUs / 1000;
        if (!m_bBusyPoll && sleepMs > 0) {
            COsThread::SleepMilliseconds(unsigned(sleepMs));
        }
        SyncTime();
        return;
    }

    // poll() in place of select(): an fd_set cannot hold descriptors past 1023.
    pollfd fds[2 * MAX_WATCHED];
    int n = 0;
    for (int i = 0; i < readSet.count; ++i) {
        fds[n++] = pollfd{readSet.fds[i], POLLIN, 0};
    }
    for (int i = 0; i < writeSet.count; ++i) {
        fds[n++] = pollfd{writeSet.fds[i], POLLOUT, 0};
    }
    int ready = poll(fds, nfds_t(n), m_bBusyPoll ? 0 : timeoutUs / 1000);
    SyncTime();
    if (ready <= 0 && !HasBufferedInput()) {
        return;
    }

    TWatchSet readyRead;
    TWatchSet readyWrite;
    for (int i = 0; i < n; ++i) {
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
