// The connecting side of TLS: the TCP connection first, then the client handshake on it.
#pragma once

#include "tcpnetwork/TcpClient.h"

#include <openssl/types.h>

namespace varno_nkt {

class CSslClient : public CTcpClient {
public:
    // The context stays the factory's. A client whose certificate settings failed to load (and
    // were told then) fails every attempt at once, silently.
    explicit CSslClient(SSL_CTX* context, bool usable = true)
        : m_context(context), m_usable(usable) {}

    // The attempt fails, with the last error set, when the handshake or the server's
    // certificate fails.
    CConnectAttempt* Begin(CServiceName* serviceName) override;

private:
    SSL_CTX* m_context;
    bool m_usable;
};

} // namespace varno_nkt
