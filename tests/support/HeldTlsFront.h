// A healthy TLS front, built on OpenSSL alone (so that a program linked with the deliverables only
// may use it), that holds its answer: it takes one connection and leaves the client's hello
// unanswered until the test lets it go on, then finishes the handshake with the test authority's
// server certificate and keeps the connection until it goes. The client's handshake must
// therefore wait for the front's answer: it cannot be done within the call that sent the hello.
#pragma once

#include "support/LoopbackPorts.h"
#include "support/StallingFronts.h"
#include "support/TestPki.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace korv_test {

class CHeldTlsFront {
public:
    explicit CHeldTlsFront(const CTestPki& pki) {
        m_context = SSL_CTX_new(TLS_server_method());
        m_listener = BoundLoopbackSocket(&m_port);
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_go = eventfd(0, EFD_CLOEXEC);
        if (m_context == nullptr || m_listener < 0 || m_stop < 0 || m_go < 0 ||
            listen(m_listener, 8) != 0) {
            return;
        }
        SSL_CTX_set_default_passwd_cb_userdata(m_context, const_cast<char*>(CTestPki::kPassword));
        if (SSL_CTX_use_certificate_chain_file(m_context, pki.Path("server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_context, pki.Path("server-key.pem").c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            return;
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~CHeldTlsFront() {
        Signal(m_stop);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_ssl != nullptr) {
            SSL_free(m_ssl);
        }
        for (int fd : {m_peer, m_listener, m_stop, m_go}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        SSL_CTX_free(m_context);
    }
    CHeldTlsFront(const CHeldTlsFront&) = delete;
    CHeldTlsFront& operator=(const CHeldTlsFront&) = delete;

    bool IsReady() const { return m_thread.joinable(); }
    std::string Location() const { return SslLocation(m_port); }

    // True once a client's hello has arrived within ms.
    bool WaitHello(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_hello; });
    }
    // Lets the front answer the hello and finish the handshake.
    void Answer() { Signal(m_go); }

private:
    static void Signal(int fd) {
        uint64_t one = 1;
        if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
            // Nothing else ends the thread; the test would hang at the join.
            std::abort();
        }
    }
    // Until fd shows events or the front stops; false when it stops.
    bool Await(int fd, short events) {
        pollfd fds[2] = {{fd, events, 0}, {m_stop, POLLIN, 0}};
        return poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0;
    }

    void Serve() {
        if (!Await(m_listener, POLLIN)) {
            return;
        }
        m_peer = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (m_peer < 0 || !Await(m_peer, POLLIN)) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hello = true;
        }
        m_changed.notify_all();
        if (!Await(m_go, POLLIN)) {
            return;
        }
        m_ssl = SSL_new(m_context);
        if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_peer) != 1) {
            return;
        }
        for (;;) {
            const int done = SSL_accept(m_ssl);
            if (done == 1) {
                break;
            }
            const int error = SSL_get_error(m_ssl, done);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
                !Await(m_peer, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
                return;
            }
        }
        // Held until the front goes.
        Await(m_stop, POLLIN);
    }

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    int m_listener = -1;
    int m_port = 0;
    int m_peer = -1;
    int m_stop = -1;
    int m_go = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hello = false;
    std::thread m_thread;
};

} // namespace korv_test
