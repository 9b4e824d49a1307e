// The listening side of TLS: a TCP server that runs the server handshake on each accepted socket.
#pragma once

#include "tcpnetwork/TcpServer.h"

#include <openssl/types.h>

namespace varno_nkt {

class CSslServer : public CTcpServer {
public:
    // The context stays the factory's. GetId is negative when the socket could not be opened.
    CSslServer(CServiceName* serviceName, SSL_CTX* context);

    // Takes ownership of an accepted socket; blocks for the handshake, at most five seconds a
    // step. Null when the handshake or the client's certificate fails.
    CChannel* CreateChannel(int socket) override;

private:
    SSL_CTX* m_context;
};

} // namespace varno_nkt
