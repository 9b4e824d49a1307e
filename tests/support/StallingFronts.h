// Loopback fronts that hold a connecting client without ever finishing its handshake: one that
// takes the connection and never answers, and one that answers a byte of a TLS record at a time.
// Each is given as an ssl:// location.
#pragma once

#include "support/LoopbackPorts.h"

#include <sys/eventfd.h>

#include <cerrno>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace korv_test {

inline std::string SslLocation(int port) { return "ssl://127.0.0.1:" + std::to_string(port); }

// The kernel completes the TCP connection; nobody ever reads the client's hello.
class CSilentFront : public CLoopbackAcceptor {
public:
    CSilentFront() : CLoopbackAcceptor(128) {}
    std::string Location() const { return SslLocation(Port()); }

    // Whether the client ends an accepted connection within ms; what it sent is read past.
    static bool EndedByClient(int fd, int ms) {
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) != 1) {
                return false;
            }
            char bytes[512];
            ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n == 0) {
                return true;
            }
            if (n < 0 && errno != EAGAIN) {
                return errno == ECONNRESET;
            }
        }
    }
};

// Accepts every connection and sends each, every period, the next byte of a TLS handshake record
// that announces 16 KB: the client's handshake moves on with every byte and never ends.
class CTricklingFront {
public:
    explicit CTricklingFront(int periodMs) : m_periodMs(periodMs) {
        m_listener = BoundLoopbackSocket(&m_port);
        m_stop = eventfd(0, EFD_CLOEXEC);
        if (m_listener >= 0 && m_stop >= 0 && listen(m_listener, 128) == 0) {
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~CTricklingFront() {
        uint64_t one = 1;
        if (m_stop >= 0 && write(m_stop, &one, sizeof one) < 0) {
            // The thread is then ended by the closed listener at the latest.
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (int fd : {m_listener, m_stop}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    CTricklingFront(const CTricklingFront&) = delete;
    CTricklingFront& operator=(const CTricklingFront&) = delete;

    int Port() const { return m_port; }
    std::string Location() const { return SslLocation(m_port); }
    int Accepted() const { return m_accepted.load(); }
    // Bytes sent so far, to every connection together.
    int Sent() const { return m_sent.load(); }

private:
    void Serve() {
        static const unsigned char kHeader[] = {0x16, 0x03, 0x03, 0x40, 0x00};
        std::vector<int> peers;
        std::vector<size_t> offsets;
        for (;;) {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
            int ready = poll(fds, 2, m_periodMs);
            if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    peers.push_back(fd);
                    offsets.push_back(0);
                    m_accepted++;
                }
                continue;
            }
            for (size_t i = 0; i < peers.size(); i++) {
                unsigned char byte = offsets[i] < sizeof kHeader ? kHeader[offsets[i]] : 0x01;
                if (send(peers[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    offsets[i]++;
                    m_sent++;
                }
            }
        }
        for (int fd : peers) {
            close(fd);
        }
    }

    int m_periodMs;
    int m_listener = -1;
    int m_stop = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

} // namespace korv_test
