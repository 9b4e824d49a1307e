/*
 * Runs as a TCP attempt until the base reports the connection through Connected, then switches to
 * the client handshake on that socket; Step and GetSocket follow the handshake while
 * m_bHandshaking is set. Follow turns each handshake step into a socket wait, success or failure.
 */
#include "sslnetwork/SslAttempt.h"

#include "sslnetwork/SslChannel.h"

namespace varno_nkt {

CConnectAttempt::EWait CSslAttempt::Step() {
    if (IsFinished() || !m_bHandshaking) {
        return CTcpAttempt::Step();
    }
    return Follow(m_handshake.Step());
}

int CSslAttempt::GetSocket() const {
    return m_bHandshaking ? m_handshake.GetSocket() : CTcpAttempt::GetSocket();
}

CConnectAttempt::EWait CSslAttempt::Connected(int socket) {
    m_bHandshaking = true;
    return Follow(m_handshake.Begin(m_context, socket));
}

CConnectAttempt::EWait CSslAttempt::Follow(CSslHandshake::EStep step) {
    switch (step) {
    case CSslHandshake::WANT_READ:
        return WAIT_READ;
    case CSslHandshake::WANT_WRITE:
        return WAIT_WRITE;
    case CSslHandshake::DONE: {
        CSslChannel* channel = m_handshake.Finish();
        if (channel != nullptr) {
            Succeed(channel);
            return FINISHED;
        }
        // A finished handshake that yields no channel falls through to the failure path below.
        break;
    }
    case CSslHandshake::FAILED:
        break;
    }
    m_bHandshaking = false;
    const TConnectFailure& failure = m_handshake.GetFailure();
    Fail(m_handshake.GetLastError(), failure.format, failure.reason);
    return FINISHED;
}

void CSslAttempt::OnTimeOut() {
    if (!m_bHandshaking) {
        CTcpAttempt::OnTimeOut();
        return;
    }
    // Cleared first so that later Step and GetSocket calls go back to the TCP attempt.
    m_bHandshaking = false;
    m_handshake.TimeOut();
    const TConnectFailure& failure = m_handshake.GetFailure();
    Fail(m_handshake.GetLastError(), failure.format, failure.reason);
}

} // namespace varno_nkt
