/*
 * Puts one XMP layer above the session's channel protocol and turns that layer's receive time-out,
 * heartbeat and bad-frame events into disconnects. Every other event goes on to CSession.
 */
#include "xmpprotocol/XMPSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventMonitor.h"
#include "xmpprotocol/XMPProtocol.h"

namespace varno_nkt {

CXMPSession::CXMPSession(CReactor* reactor, CChannelHandOver channel)
    : CSession(reactor, channel, XMP_MAX_PACKAGE_SIZE), m_pXMPProtocol(new CXMPProtocol(reactor)) {
    // The layer is stacked above the channel protocol at slot 0. With the session as its owner,
    // the events it raises reach HandleEvent below.
    m_pXMPProtocol->AttachLower(GetChannelProtocol(), 0);
    m_pXMPProtocol->SetOwner(this);
}

CXMPSession::~CXMPSession() { delete m_pXMPProtocol; }

int CXMPSession::HandleEvent(int event, uint32_t parameter, void* pointer) {
    switch (event) {
    case MSG_XMP_RECV_TIMEOUT:
    case MSG_XMP_HEARTBEAT_ERROR:
    case MSG_XMP_BAD_FRAME:
        // The event code itself becomes the disconnect reason.
        Disconnect(event);
        return 0;
    default:
        return CSession::HandleEvent(event, parameter, pointer);
    }
}

void CXMPSession::SetHeartbeatTimeout(int seconds) {
    m_pXMPProtocol->SetHeartbeatTimeout(static_cast<unsigned int>(seconds));
    CEventMonitor::Instance().Report(LOG_INFO, "nkt_frame",
                                     "XMPSession::SetHeartbeatTimeout[%d]s, SessionID[0x%08x]",
                                     seconds, GetSessionID());
}

} // namespace varno_nkt
