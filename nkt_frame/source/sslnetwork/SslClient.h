// The connecting side of TLS: the TCP connection first, then the client handshake on it.
#pragma once

#include "tcpnetwork/TcpClient.h"

#include <openssl/types.h>

namespace varno_nkt {

class CSslClient : public CTcpClient {
public:
    // The context stays the factory's. A client whose certificate settings failed to load (and
    // were told then) fails every Connect at once, silently.
    explicit CSslClient(SSL_CTX* context, bool usable = true)
        : m_context(context), m_usable(usable) {}

    CChannel* Connect(CServiceName* serviceName) override;

    // Takes ownership of the connected socket; null with the last error set when the handshake
    // or the server's certificate fails.
    CChannel* CreateChannel(int socket) override;

private:
    SSL_CTX* m_context;
    bool m_usable;
};

} // namespace varno_nkt
