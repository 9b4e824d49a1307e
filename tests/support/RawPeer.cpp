/*
 * Implements a raw protocol peer over a nonblocking loopback socket, plus a listener that hands
 * out such peers. Received bytes are fed to the stream parser, complete frames are queued in a
 * deque, and control frames are counted and optionally answered as they are parsed. All waiting
 * goes through ReadSome, bounded by a caller's deadline, which also sends keep-alive heartbeats
 * when they are due. Failures leave a readable reason in m_error.
 */
#include "support/RawPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korv_test {

namespace {

// The deadline is set once per Send, so a peer that stops reading makes the whole Send fail after
// this long.
constexpr int kSendTimeoutMs = 5000;

// Clamped at 0 because poll treats a negative time-out as an endless wait.
int MsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

} // namespace

// The socket is nonblocking so the connect can be bounded: on EINPROGRESS it counts only once the
// socket is writable within timeoutMs and SO_ERROR is 0. An immediate success skips the poll. Any
// other error, a time-out or a refusal closes the socket and yields null.
std::unique_ptr<CRawPeer> CRawPeer::Connect(uint16_t port, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_in addr = Loopback(port);
    int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
            err == 0) {
            r = 0;
        }
    }
    if (r != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<CRawPeer>(fd);
}

// Sockets from CRawListener::Accept arrive blocking, so nonblocking is set here for every peer;
// TCP_NODELAY sends each small frame at once. m_lastSend starts here, so the first keep-alive is
// due one interval after construction.
CRawPeer::CRawPeer(int fd) : m_fd(fd), m_lastSend(TClock::now()) {
    SetNonBlocking(m_fd);
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

CRawPeer::~CRawPeer() { Close(); }

uint16_t CRawPeer::LocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

bool CRawPeer::Send(const TBytes& bytes) {
    if (m_fd < 0) {
        m_error = "send on a closed peer";
        return false;
    }
    auto deadline = TClock::now() + std::chrono::milliseconds(kSendTimeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
        // SIGPIPE.
        ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // No room: wait for POLLOUT until the deadline and retry. A poll that times out loops back
        // once more, and the next EAGAIN then fails here with left at 0.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int left = MsUntil(deadline);
            pollfd p{m_fd, POLLOUT, 0};
            if (left > 0 && poll(&p, 1, left) >= 0) {
                continue;
            }
            m_error = "send timed out";
            return false;
        }
        m_error = std::string("send failed: ") + strerror(errno);
        return false;
    }
    // Only a completed send restarts the keep-alive interval.
    m_lastSend = TClock::now();
    return true;
}

bool CRawPeer::SendPackage(const TFtdcPackage& package, uint8_t method) {
    return Send(FtdcFrame(package, method));
}

// While silent, automatic sends are dropped but reported as done.
bool CRawPeer::AutoSend(const TBytes& bytes) { return m_silent || Send(bytes); }

void CRawPeer::Note(const TXmpFrame& frame) {
    uint32_t seconds = 0;
    if (frame.IsHeartbeat()) {
        ++m_heartbeats;
        if (m_answerHeartbeats) {
            AutoSend(HeartbeatFrame());
        }
    } else if (frame.IsTimeoutAnnouncement(&seconds)) {
        m_announcements.push_back(seconds);
    }
}

bool CRawPeer::DrainParser() {
    TXmpFrame frame;
    EParse r;
    // Takes every complete frame; a partial frame stays inside the parser until more bytes arrive.
    while ((r = m_parser.Next(frame)) == EParse::Frame) {
        Note(frame);
        m_frames.push_back(std::move(frame));
    }
    if (r == EParse::Malformed) {
        m_error = "malformed stream: " + m_parser.Error();
        return false;
    }
    return true;
}

bool CRawPeer::ReadSome(TClock::time_point deadline) {
    if (m_fd < 0 || m_peerClosed) {
        return false;
    }
    int wait = MsUntil(deadline);
    // An overdue heartbeat goes out first, and the wait is cut to the next due time. With a 10 s
    // deadline and a 1 s interval, the poll wakes each second to send one.
    if (m_keepAliveMs > 0 && !m_silent) {
        auto due = m_lastSend + std::chrono::milliseconds(m_keepAliveMs);
        if (TClock::now() >= due) {
            if (!Send(HeartbeatFrame())) {
                return false;
            }
            due = m_lastSend + std::chrono::milliseconds(m_keepAliveMs);
        }
        wait = std::min(wait, MsUntil(due));
    }
    pollfd p{m_fd, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) {
        m_error = std::string("poll failed: ") + strerror(errno);
        return false;
    }
    // A time-out or an interrupted poll counts as success with nothing read; callers loop on their
    // own deadline.
    if (r <= 0) {
        return true;
    }
    // Up to 64 KiB per call; the bytes are recorded first when recording is on, then fed to the
    // parser whole.
    uint8_t buf[65536];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n > 0) {
        if (m_record) {
            m_received.insert(m_received.end(), buf, buf + n);
        }
        m_parser.Feed(buf, static_cast<size_t>(n));
        return DrainParser();
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    // End of stream and any other recv error both mark the peer closed, so every later ReadSome
    // fails at once.
    m_peerClosed = true;
    m_error = n == 0 ? "peer closed" : std::string("recv failed: ") + strerror(errno);
    return false;
}

bool CRawPeer::ReadFrame(TXmpFrame& frame, int timeoutMs) {
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Queued frames are served before the deadline is checked, so a time-out of 0 still
        // returns a frame that is already queued.
        if (!m_frames.empty()) {
            frame = std::move(m_frames.front());
            m_frames.pop_front();
            return true;
        }
        if (TClock::now() >= deadline) {
            m_error = "no frame within the time";
            return false;
        }
        if (!ReadSome(deadline)) {
            return false;
        }
    }
}

bool CRawPeer::ReadPackage(TFtdcPackage& package, int timeoutMs) {
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    TXmpFrame frame;
    for (;;) {
        // Each ReadFrame gets only what is left of the one deadline, so skipped control frames
        // cannot stretch the wait.
        if (!ReadFrame(frame, MsUntil(deadline))) {
            return false;
        }
        // Control frames were already counted, and answered if that is on, in Note when they were
        // parsed.
        if (frame.IsControl()) {
            continue;
        }
        std::string error;
        if (!DecodeFtdcFrame(frame, package, &error)) {
            m_error = "not a package: " + error;
            return false;
        }
        return true;
    }
}

bool CRawPeer::Pump(int ms) {
    auto deadline = TClock::now() + std::chrono::milliseconds(ms);
    // Returns true only after the full time; frames read meanwhile stay queued for ReadFrame.
    while (TClock::now() < deadline) {
        if (!ReadSome(deadline)) {
            return false;
        }
    }
    return true;
}

bool CRawPeer::WaitClosed(int timeoutMs) {
    // Closed on this side: nothing more can be read, so the answer is whatever was seen before.
    if (m_fd < 0) {
        return m_peerClosed;
    }
    auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_peerClosed && TClock::now() < deadline) {
        // A malformed stream is not a close: bytes are still read until the end.
        if (!ReadSome(deadline) && !m_peerClosed && !m_parser.Broken()) {
            return false;
        }
    }
    return m_peerClosed;
}

void CRawPeer::ShutdownWrite() {
    if (m_fd >= 0) {
        shutdown(m_fd, SHUT_WR);
    }
}

void CRawPeer::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void CRawPeer::Abort() {
    if (m_fd >= 0) {
        // Lingering on with a zero time makes close discard unsent data and send a reset.
        linger lg{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        Close();
    }
}

CRawListener::CRawListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        return;
    }
    int one = 1;
    // Port 0 lets the system choose, and getsockname reads the choice back. Any failure leaves
    // m_fd at -1, which Ok() reports.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_fd, 16) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(addr.sin_port);
}

CRawListener::~CRawListener() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

std::unique_ptr<CRawPeer> CRawListener::Accept(int timeoutMs) {
    if (m_fd < 0) {
        return nullptr;
    }
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) {
        return nullptr;
    }
    // The accepted socket is made nonblocking and given TCP_NODELAY by the CRawPeer constructor.
    int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<CRawPeer>(fd);
}

} // namespace korv_test
