/*
 * Builds a client and a server SSL factory from the test PKI's files and connects them over
 * loopback. Acceptance runs on a helper thread while the calling thread connects, so both blocking
 * handshakes can complete.
 */
#include "support/SslLoopback.h"

#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "support/TestPki.h"

#include <poll.h>

#include <string>
#include <thread>

using namespace varno_nkt;

namespace korv_test {

namespace {

// Made once per process: key generation is slow, and the files are read only by the contexts.
CTestPki& Pki() {
    static CTestPki* pki = new CTestPki;
    return *pki;
}

// "server" gives server.pem and server-key.pem, next to the shared ca.pem.
std::unique_ptr<CSslCertificateFiles> Files(const char* stem, const char* password) {
    std::string base(stem);
    return std::make_unique<CSslCertificateFiles>(
        Pki().Path("ca.pem").c_str(), Pki().Path((base + ".pem").c_str()).c_str(),
        Pki().Path((base + "-key.pem").c_str()).c_str(), password, false);
}

} // namespace

CSslLoopback::CSslLoopback() {
    if (!Pki().IsReady()) {
        return;
    }
    // Only the server key takes the PKI password. The configs are members declared before the
    // factories, so they are destroyed after them.
    m_clientConfig = Files("client", "");
    m_serverConfig = Files("server", CTestPki::kPassword);
    m_clientFactory.SetCertificateConfig(m_clientConfig.get());
    m_serverFactory.SetCertificateConfig(m_serverConfig.get());
    m_ready = true;
}

CSslLoopback::~CSslLoopback() = default;

bool CSslLoopback::Connect(CChannel** client, CChannel** server) {
    *client = nullptr;
    *server = nullptr;
    CServiceName listenName("ssl://127.0.0.1:0", true);
    std::unique_ptr<CServerBase> listener(m_serverFactory.CreateServer(&listenName));
    // A negative id means the listener did not open.
    if (!m_ready || listener == nullptr || listener->GetId() < 0) {
        return false;
    }
    // Both handshakes block until the other side answers.
    CChannel* accepted = nullptr;
    std::thread acceptor([&] {
        pollfd p = {listener->GetId(), POLLIN, 0};
        // The acceptor gives up after 5 s, leaving accepted null.
        if (poll(&p, 1, 5000) == 1) {
            accepted = listener->Accept();
        }
    });
    std::string location = "ssl://127.0.0.1:" + std::to_string(listenName.GetPort());
    CServiceName target(location.c_str(), true);
    std::unique_ptr<CClientBase> connecter(m_clientFactory.CreateClient(&target));
    CChannel* connected = connecter != nullptr ? connecter->Connect(&target) : nullptr;
    // Joined before the check, so accepted is not read while the thread may still write it.
    // Deleting the null one of the pair does nothing.
    acceptor.join();
    if (connected == nullptr || accepted == nullptr) {
        delete connected;
        delete accepted;
        return false;
    }
    *client = connected;
    *server = accepted;
    return true;
}

} // namespace korv_test
