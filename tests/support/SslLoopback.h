// TLS connections over loopback between an SSL client and an SSL server of two factories that
// trust the test authority, the server presenting its certificate for 127.0.0.1.
#pragma once

#include "sslnetwork/SslCertificateConfig.h"
#include "sslnetwork/SslNetworkFactory.h"

#include <memory>

namespace varno_nkt {
class CChannel;
}

namespace korv_test {

class CSslLoopback {
public:
    CSslLoopback();
    ~CSslLoopback();
    CSslLoopback(const CSslLoopback&) = delete;
    CSslLoopback& operator=(const CSslLoopback&) = delete;

    // False when the test authority could not be made.
    bool IsReady() const { return m_ready; }
    // Runs both handshakes; the channels are the caller's. False, with both null, when either
    // side failed.
    bool Connect(varno_nkt::CChannel** client, varno_nkt::CChannel** server);

private:
    bool m_ready = false;
    std::unique_ptr<varno_nkt::CSslCertificateFiles> m_clientConfig;
    std::unique_ptr<varno_nkt::CSslCertificateFiles> m_serverConfig;
    varno_nkt::CSslNetworkFactory m_clientFactory;
    varno_nkt::CSslNetworkFactory m_serverFactory;
};

} // namespace korv_test
