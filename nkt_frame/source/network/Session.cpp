/*
 * Implements the session. The constructor draws a new id and builds a channel protocol over the
 * channel; input, output, ids and buffered input are all passed to that protocol. A read or write
 * error event, or a call to Disconnect, marks the session as disconnecting, closes the channel and
 * posts MSG_SESSION_END to the session itself. Handling that event tells the callback and deletes
 * the session. If the post fails, GetIds posts it again.
 */
#include "network/Session.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/Channel.h"
#include "platform/Clock.h"

#include <atomic>

namespace varno_nkt {

namespace {

// Front sessions and name-server sessions alike; the first session of the process counts 1.
std::atomic<uint32_t> g_sessionCount{0};

// The count is added to the seconds shifted up 16 bits, cut to 32 bits. For example, seconds 3 and
// count 5 give 0x00030005. A count above 65535 carries into the seconds part.
uint32_t MakeSessionId() {
    uint32_t count = g_sessionCount.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t seconds = static_cast<uint64_t>(CClock::WallSeconds());
    return static_cast<uint32_t>(seconds * 65536u + count);
}

} // namespace

uint32_t CSession::GetSessionCount() { return g_sessionCount.load(std::memory_order_relaxed); }

CSession::CSession(CReactor* reactor, CChannelHandOver channel, int maxPackageSize)
    : CEventHandler(reactor), m_nSessionID(MakeSessionId()), m_pChannel(channel.Get()),
      m_pChannelProtocol(nullptr), m_pCallback(nullptr), m_bDisconnecting(false), m_nReason(0),
      m_bEndPending(false) {
    if (m_pChannel == nullptr) {
        NKT_DESIGN_ERROR(text::kSessionNullChannel);
    }
    m_pChannelProtocol = new CChannelProtocol(reactor, m_pChannel, maxPackageSize);
    m_pChannelProtocol->SetOwner(this);
    // From here on the destructor runs, also when a derived constructor throws, and frees it.
    channel.Taken();
}

CSession::~CSession() {
    delete m_pChannelProtocol;
    m_pChannel->Disconnect();
    delete m_pChannel;
}

int CSession::HandleInput() { return m_pChannelProtocol->HandleInput(); }

int CSession::HandleOutput() { return m_pChannelProtocol->HandleOutput(); }

void CSession::OnTimer(int) {}

int CSession::HandleEvent(int event, uint32_t parameter, void*) {
    switch (event) {
    case MSG_CHANNEL_READ_ERROR:
    case MSG_CHANNEL_WRITE_ERROR:
        Disconnect(event);
        return 0;
    // The reason comes back as the event parameter. The session deletes itself here, so nothing
    // may touch it after HandleEvent returns.
    case MSG_SESSION_END:
        OnDisconnected(static_cast<int>(parameter));
        delete this;
        return 0;
    default:
        return 0;
    }
}

void CSession::GetIds(int* readId, int* writeId) {
    // The reactor asks for ids on each turn, so a failed end post is tried again here.
    if (m_bEndPending) {
        PostEnd();
    }
    m_pChannelProtocol->GetIds(readId, writeId);
}

bool CSession::HasBufferedInput() { return m_pChannelProtocol->HasBufferedInput(); }

void CSession::Disconnect(int reason) {
    if (m_bDisconnecting) {
        return;
    }
    if (reason == kDisconnectRequested) {
        // A failed write raises 0x1002 at this session, which disconnects it with that reason.
        int result = m_pChannelProtocol->Flush();
        // Flush can re-enter Disconnect with the write error. Returning here keeps that first
        // reason and keeps the end event to one post.
        if (m_bDisconnecting) {
            return;
        }
        if (result < 0) {
            reason = MSG_CHANNEL_WRITE_ERROR;
        }
    }
    m_bDisconnecting = true;
    m_nReason = reason;
    // The channel is closed now but deleted only in the destructor, once the end event has been
    // handled.
    m_pChannel->Disconnect();
    PostEnd();
}

void CSession::PostEnd() {
    // A failed post leaves m_bEndPending set for GetIds to retry.
    m_bEndPending = !PostEvent(MSG_SESSION_END, static_cast<uint32_t>(m_nReason), nullptr);
}

void CSession::OnDisconnected(int reason) {
    if (m_pCallback != nullptr) {
        m_pCallback->OnSessionDisconnected(this, reason);
    }
}

void CSession::EnableTcpSendNoDelay() {
    m_pChannelProtocol->SetSendNoDelay();
    CEventMonitor::Instance().Report(LOG_INFO, "nkt_frame", "EnableTcpSendNoDelay, SessionID[0x%08x]",
                                     m_nSessionID);
}

} // namespace varno_nkt
