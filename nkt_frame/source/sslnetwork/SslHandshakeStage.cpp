/*
 * Adapts the client CSslHandshake to the attempt-stage interface. Each handshake step is mapped
 * onto the stage's own step values, and when the handshake fails, times out or its Finish yields
 * no channel, its last error and failure texts are passed on to Fail.
 */
#include "sslnetwork/SslHandshakeStage.h"

#include "sslnetwork/SslChannel.h"

namespace varno_nkt {

CAttemptStage::EStep CSslHandshakeStage::Begin(int socket) {
    return Follow(m_handshake.Begin(m_context, socket));
}

CAttemptStage::EStep CSslHandshakeStage::Follow(CSslHandshake::EStep step) {
    switch (step) {
    case CSslHandshake::WANT_READ:
        return WANT_READ;
    case CSslHandshake::WANT_WRITE:
        return WANT_WRITE;
    case CSslHandshake::DONE:
        return DONE;
    case CSslHandshake::FAILED:
        break;
    }
    // Only FAILED leaves the switch, and it first hands the handshake's texts to Fail.
    TakeFailure();
    return FAILED;
}

CChannel* CSslHandshakeStage::Finish() {
    CSslChannel* channel = m_handshake.Finish();
    if (channel == nullptr) {
        TakeFailure();
    }
    return channel;
}

void CSslHandshakeStage::TimeOut() {
    m_handshake.TimeOut();
    TakeFailure();
}

void CSslHandshakeStage::TakeFailure() {
    const TConnectFailure& failure = m_handshake.GetFailure();
    Fail(m_handshake.GetLastError(), failure.format, failure.reason);
}

} // namespace varno_nkt
