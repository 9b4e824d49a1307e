/*
 * Thin wrappers over the POSIX IPv4 socket calls: each returns 0, a descriptor or a count on
 * success and -1 or INVALID_SOCKET_FD on failure, leaving errno for GetLastSocketError to map.
 * Addresses pass through in network byte order, while ports are converted with htons and ntohs.
 * Names read back from the kernel go through ReadName, and both readiness waits share WaitFor's
 * fixed deadline.
 */
#include "platform/Socket.h"

#include "platform/Descriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varno_nkt {

namespace {

// The whole struct is zeroed first so sin_zero is clear; only the port is swapped (443 becomes
// htons(443)), since the address already arrives in network order.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

// Fills address and port from an IPv4 name; any other family is a failure.
int ReadName(int result, const sockaddr_storage& ss, uint32_t* address, uint16_t* port) {
    // result is the return of getpeername or getsockname, so a failed call keeps the errno it set.
    if (result != 0) {
        return -1;
    }
    if (ss.ss_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    if (address != nullptr) {
        *address = sa->sin_addr.s_addr;
    }
    if (port != nullptr) {
        *port = ntohs(sa->sin_port);
    }
    return 0;
}

// A negative length gives 0, so -1 moves nothing instead of becoming SIZE_MAX.
size_t ClampLength(int length) { return length > 0 ? static_cast<size_t>(length) : 0; }

} // namespace

int MapSocketError(int err) {
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    // A non-blocking connect still in progress is reported with the same would-block code as a
    // full buffer.
    case EINPROGRESS:
        return SOCKET_ERROR_WOULD_BLOCK;
    case EINTR:
        return SOCKET_ERROR_INTERRUPTED;
    default:
        return err;
    }
}

int GetLastSocketError() { return MapSocketError(errno); }

std::string SocketErrorText(int err) {
    if (err == SOCKET_ERROR_WOULD_BLOCK) {
        // The framework codes are turned back into errno values so that strerror_r knows them.
        err = EWOULDBLOCK;
    } else if (err == SOCKET_ERROR_INTERRUPTED) {
        err = EINTR;
    }
    // The connect thread and the application may ask at once: never strerror's shared buffer.
    char buffer[128];
    // The GNU strerror_r returns a pointer into buffer or to a static text; it is copied into the
    // string before buffer goes away.
    return strerror_r(err, buffer, sizeof buffer);
}

// SOCK_CLOEXEC is set in the same call, so an exec on another thread cannot inherit the descriptor
// in between.
int SocketCreate(int type) { return MoveAboveStdio(socket(AF_INET, type | SOCK_CLOEXEC, 0)); }

void SocketClose(int fd) {
    if (fd >= 0) {
        // The descriptor is gone even when close reports EINTR, so it is never retried.
        close(fd);
    }
}

int SocketSetNonBlocking(int fd, bool on) {
    int value = on ? 1 : 0;
    return ioctl(fd, FIONBIO, &value) == 0 ? 0 : -1;
}

int SocketSetOption(int fd, int level, int name, const void* value, unsigned length) {
    return setsockopt(fd, level, name, value, length) == 0 ? 0 : -1;
}

int SocketSetIntOption(int fd, int level, int name, int value) {
    return SocketSetOption(fd, level, name, &value, sizeof value);
}

int SocketBind(int fd, uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int SocketListen(int fd, int backlog) { return listen(fd, backlog) == 0 ? 0 : -1; }

int SocketAccept(int fd, uint32_t* peerAddress, uint16_t* peerPort) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int s = MoveAboveStdio(
        accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (s < 0) {
        return INVALID_SOCKET_FD;
    }
    // accept already succeeded, so 0 is passed; a peer that is not IPv4 still gets its socket,
    // with address and port zeroed.
    if (ReadName(0, ss, peerAddress, peerPort) != 0) {
        if (peerAddress != nullptr) {
            *peerAddress = 0;
        }
        if (peerPort != nullptr) {
            *peerPort = 0;
        }
    }
    return s;
}

int SocketConnect(int fd, uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    return connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int SocketGetPeerName(int fd, uint32_t* address, uint16_t* port) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    return ReadName(getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len), ss, address, port);
}

int SocketGetLocalName(int fd, uint32_t* address, uint16_t* port) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    return ReadName(getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), ss, address, port);
}

int SocketPendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        return -1;
    }
    return MapSocketError(err);
}

int SocketSend(int fd, const void* data, int length) {
    ssize_t n = send(fd, data, ClampLength(length), MSG_NOSIGNAL);
    return static_cast<int>(n);
}

int SocketRecv(int fd, void* buffer, int length) {
    ssize_t n = recv(fd, buffer, ClampLength(length), 0);
    return static_cast<int>(n);
}

int SocketSendTo(int fd, const void* data, int length, uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    ssize_t n = sendto(fd, data, ClampLength(length), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return static_cast<int>(n);
}

int SocketRecvFrom(int fd, void* buffer, int length, uint32_t* address, uint16_t* port) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    // Zeroed so that when recvfrom fills in no address, the family reads 0, ReadName fails and the
    // outputs are zeroed.
    memset(&ss, 0, sizeof ss);
    ssize_t n = recvfrom(fd, buffer, ClampLength(length), 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n >= 0 && ReadName(0, ss, address, port) != 0) {
        if (address != nullptr) {
            *address = 0;
        }
        if (port != nullptr) {
            *port = 0;
        }
    }
    return static_cast<int>(n);
}

int SocketRecvDatagram(int fd, void* buffer, int length, uint32_t* address, uint16_t* port) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    // MSG_TRUNC makes a datagram socket report the datagram's real length.
    ssize_t n = recvfrom(fd, buffer, ClampLength(length), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&ss), &len);
    if (n >= 0 && ReadName(0, ss, address, port) != 0) {
        if (address != nullptr) {
            *address = 0;
        }
        if (port != nullptr) {
            *port = 0;
        }
    }
    // With MSG_TRUNC n can exceed length, so it is capped at INT32_MAX before narrowing to int.
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

namespace {

int WaitFor(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so each retry after EINTR waits only the time left: a 500 ms
    // wait interrupted after 200 ms polls about 300 ms more.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A deadline already passed, including a negative timeoutMs, gives a zero wait, so poll
        // checks once and returns.
        int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        pollfd p = {fd, events, 0};
        int r = poll(&p, 1, wait);
        // poll reports POLLERR and POLLHUP even when not asked, which is how a failed socket also
        // returns 1.
        if (r > 0) {
            return 1;
        }
        if (r == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

} // namespace

int SocketWaitWritable(int fd, int timeoutMs) { return WaitFor(fd, POLLOUT, timeoutMs); }

int SocketWaitReadable(int fd, int timeoutMs) { return WaitFor(fd, POLLIN, timeoutMs); }

bool ParseDottedIPv4(const char* text, uint32_t* address) {
    if (text == nullptr) {
        return false;
    }
    uint8_t parts[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
        if (*p < '0' || *p > '9') {
            return false;
        }
        // A leading zero would read as octal elsewhere; refuse it rather than guess.
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') {
            return false;
        }
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            // A fourth digit fails at once, so "1000" is rejected; "256" passes this and fails at
            // the range test below.
            if (++digits > 3) {
                return false;
            }
            value = value * 10 + (*p - '0');
            ++p;
        }
        if (value > 255) {
            return false;
        }
        parts[i] = static_cast<uint8_t>(value);
    }
    if (*p != '\0') {
        return false;
    }
    if (address != nullptr) {
        memcpy(address, parts, sizeof parts);
    }
    return true;
}

void FormatIPv4(uint32_t address, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // The address is read byte by byte in memory order, which for a network-order value is the
    // dotted order.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
    snprintf(buffer, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

} // namespace varno_nkt
