// A TLS connection in progress: the TCP connect, then the client handshake on its socket, each
// step taken when the socket is ready.
#pragma once

#include "sslnetwork/SslHandshake.h"
#include "tcpnetwork/TcpAttempt.h"

#include <openssl/types.h>

namespace varno_nkt {

class CSslAttempt : public CTcpAttempt {
public:
    // The context stays the factory's.
    explicit CSslAttempt(SSL_CTX* context) : m_context(context), m_handshake(CSslHandshake::CLIENT) {}

    EWait Step() override;
    int GetSocket() const override;

protected:
    EWait Connected(int socket) override;
    void OnTimeOut() override;

private:
    EWait Follow(CSslHandshake::EStep step);

    SSL_CTX* m_context;
    CSslHandshake m_handshake;
    bool m_bHandshaking = false;
};

} // namespace varno_nkt
