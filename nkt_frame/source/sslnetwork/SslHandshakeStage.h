// The client's TLS handshake of an attempt, on the socket the stage before it connected; it makes
// the TLS channel, so it is the attempt's last stage.
#pragma once

#include "network/ConnectAttempt.h"
#include "sslnetwork/SslHandshake.h"

#include <openssl/types.h>

namespace varno_nkt {

class CSslHandshakeStage : public CAttemptStage {
public:
    // The context stays the factory's.
    explicit CSslHandshakeStage(SSL_CTX* context)
        : m_context(context), m_handshake(CSslHandshake::CLIENT) {}

    EStep Begin(int socket) override;
    EStep Step() override { return Follow(m_handshake.Step()); }
    int GetSocket() const override { return m_handshake.GetSocket(); }
    CChannel* Finish() override;
    void TimeOut() override;

private:
    EStep Follow(CSslHandshake::EStep step);
    void TakeFailure();

    SSL_CTX* m_context;
    CSslHandshake m_handshake;
};

} // namespace varno_nkt
