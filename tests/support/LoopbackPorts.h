// Loopback ports with a known behaviour for connect tests: one that refuses every connection, a
// listener on a raw socket, and a listener whose backlog is full so that a connect to it hangs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korv_test {

inline int BoundLoopbackSocket(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

inline std::string LoopbackLocation(int port) {
    return "tcp://127.0.0.1:" + std::to_string(port);
}

// Bound and not listening: the port stays taken and every connect to it is refused at once.
class CRefusingPort {
public:
    CRefusingPort() { m_fd = BoundLoopbackSocket(&m_port); }
    ~CRefusingPort() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CRefusingPort(const CRefusingPort&) = delete;
    CRefusingPort& operator=(const CRefusingPort&) = delete;

    int Port() const { return m_port; }
    std::string Location() const { return LoopbackLocation(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

class CLoopbackAcceptor {
public:
    explicit CLoopbackAcceptor(int backlog = 8) {
        m_fd = BoundLoopbackSocket(&m_port);
        if (m_fd >= 0) {
            listen(m_fd, backlog);
        }
    }
    ~CLoopbackAcceptor() {
        for (int fd : m_accepted) {
            close(fd);
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CLoopbackAcceptor(const CLoopbackAcceptor&) = delete;
    CLoopbackAcceptor& operator=(const CLoopbackAcceptor&) = delete;

    int Port() const { return m_port; }
    std::string Location() const { return LoopbackLocation(m_port); }

    // The next connection within ms, or -1. The listener keeps it and closes it at the end.
    int Accept(int ms) {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) {
            return -1;
        }
        int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            m_accepted.push_back(fd);
        }
        return fd;
    }

    // Closes an accepted connection now.
    void CloseAccepted(int fd) {
        for (size_t i = 0; i < m_accepted.size(); i++) {
            if (m_accepted[i] == fd) {
                m_accepted.erase(m_accepted.begin() + static_cast<long>(i));
                close(fd);
                return;
            }
        }
    }

    // Whether a connection accepted so far was closed by its other end within ms.
    bool AnyClosedByPeer(int ms) {
        for (int waited = 0; waited <= ms; waited += 10) {
            for (int fd : m_accepted) {
                char byte;
                if (recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
                    return true;
                }
            }
            Accept(0);
            usleep(10000);
        }
        return false;
    }

protected:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_accepted;
};

// Listens with a backlog of 0 and fills it with connections nobody accepts: the kernel then
// drops every further handshake, so a connect to it waits until the connecter gives up.
class CFullBacklogListener : public CLoopbackAcceptor {
public:
    CFullBacklogListener() : CLoopbackAcceptor(0) {
        for (int i = 0; i < 8 && m_fd >= 0; i++) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(m_port));
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(fd);
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) {
                // This one hangs: the backlog is full.
                m_full = true;
                break;
            }
        }
    }
    ~CFullBacklogListener() {
        for (int fd : m_fillers) {
            close(fd);
        }
    }

    bool IsFull() const { return m_full; }

    // Gives up the hanging filler and accepts what waits in the backlog, so that the next
    // handshake from anyone else goes through.
    void Drain() {
        if (m_full) {
            close(m_fillers.back());
            m_fillers.pop_back();
            m_full = false;
        }
        while (Accept(0) >= 0) {
        }
    }

private:
    std::vector<int> m_fillers;
    bool m_full = false;
};

} // namespace korv_test
