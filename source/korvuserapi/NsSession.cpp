/*
 * Stacks a CNsProtocol on the session's channel protocol and takes that layer's packages itself,
 * passing each to the callback. A reply timer started at construction ends a silent session, and
 * the disconnect is told to the callback while one is set.
 */
#include "korvuserapi/NsSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "korvuserapi/NsProtocol.h"
#include "korvuserapi/NsSessionCallback.h"

namespace varno_nkt {

CNsSession::CNsSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, CChannelHandOver(channel), MAX_PACKAGE_SIZE),
      m_pNsProtocol(new CNsProtocol(reactor)), m_pNsCallback(nullptr) {
    m_pNsProtocol->AttachLower(GetChannelProtocol(), 0);
    m_pNsProtocol->SetDefaultHandler(this);
    SetTimer(REPLY_TIMER, REPLY_TIMEOUT_MS);
}

// The layer goes before the channel protocol beneath it, which the base deletes.
CNsSession::~CNsSession() {
    delete m_pNsProtocol;
}

int CNsSession::HandlePackage(CPackage* package, CProtocol* lower) {
    // Packages from another layer, or any that arrive after the callback was cleared, are dropped
    // with 0.
    if (lower != m_pNsProtocol || m_pNsCallback == nullptr) {
        return 0;
    }
    return m_pNsCallback->OnNsResponse(package, this);
}

void CNsSession::OnTimer(int timerId) {
    if (timerId == REPLY_TIMER) {
        // Killed before Disconnect so it cannot fire again on a session that is ending.
        KillTimer(REPLY_TIMER);
        Disconnect(MSG_XMP_RECV_TIMEOUT);
    }
}

void CNsSession::OnDisconnected(int reason) {
    // The base handles the end first; the callback hears of it after.
    CSession::OnDisconnected(reason);
    if (m_pNsCallback != nullptr) {
        m_pNsCallback->OnNsSessionClosed(this, reason);
    }
}

} // namespace varno_nkt
