// A healthy TLS front on a thread of its own: it finishes every handshake with the test
// authority's server certificate and holds the channels until it goes.
#pragma once

#include "network/Channel.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "sslnetwork/SslCertificateConfig.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "support/StallingFronts.h"
#include "support/TestPki.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korv_test {

class CTlsFront {
public:
    // The server side uses the test authority, server.pem and its encrypted key, opened with
    // kPassword.
    explicit CTlsFront(const CTestPki& pki)
        : m_config(pki.Path("ca.pem").c_str(), pki.Path("server.pem").c_str(),
                   pki.Path("server-key.pem").c_str(), CTestPki::kPassword, false) {
        // The factory keeps a pointer to m_config, which is declared before it and so is destroyed
        // after it.
        m_factory.SetCertificateConfig(&m_config);
        // Asks for port 0; the port is read back from name after CreateServer has used it.
        varno_nkt::CServiceName name("ssl://127.0.0.1:0", true);
        m_listener.reset(m_factory.CreateServer(&name));
        m_port = name.GetPort();
        m_stop = eventfd(0, EFD_CLOEXEC);
        // The thread starts only when both listener and stop descriptor exist; otherwise the
        // destructor has nothing to join.
        if (m_listener != nullptr && m_listener->GetId() >= 0 && m_stop >= 0) {
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~CTlsFront() {
        uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) < 0) {
            // Nothing else ends the thread; the test would hang at the join.
            std::abort();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_stop);
        // Channels are deleted only after the join: while Serve runs it alone appends to
        // m_channels, and this order lets the vector go without a lock.
        for (varno_nkt::CChannel* channel : m_channels) {
            delete channel;
        }
    }
    CTlsFront(const CTlsFront&) = delete;
    CTlsFront& operator=(const CTlsFront&) = delete;

    std::string Location() const { return SslLocation(m_port); }

private:
    void Serve() {
        for (;;) {
            pollfd fds[2] = {{m_listener->GetId(), POLLIN, 0}, {m_stop, POLLIN, 0}};
            // poll waits with no timeout, so the eventfd written by the destructor, or a poll
            // error, is the only way out of the loop.
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            if (varno_nkt::CChannel* channel = m_listener->Accept()) {
                m_channels.push_back(channel);
            }
        }
    }

    varno_nkt::CSslCertificateFiles m_config;
    varno_nkt::CSslNetworkFactory m_factory;
    std::unique_ptr<varno_nkt::CServerBase> m_listener;
    int m_port = 0;
    int m_stop = -1;
    std::vector<varno_nkt::CChannel*> m_channels;
    std::thread m_thread;
};

} // namespace korv_test
