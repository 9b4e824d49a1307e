// The connecting side of TLS: the TCP connection first, then the client handshake on it.
#pragma once

#include "tcpnetwork/TcpClient.h"

#include <openssl/types.h>

namespace varno_nkt {

class CSslClient : public CTcpClient {
public:
    // The context stays the factory's.
    explicit CSslClient(SSL_CTX* context) : m_context(context) {}

    // Takes ownership of the connected socket; null with the last error set when the handshake
    // or the server's certificate fails.
    CChannel* CreateChannel(int socket) override;

private:
    SSL_CTX* m_context;
};

} // namespace varno_nkt
