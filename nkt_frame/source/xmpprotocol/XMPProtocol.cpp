#include "xmpprotocol/XMPProtocol.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "event/Reactor.h"
#include "platform/Clock.h"
#include "xmpprotocol/XMPPackage.h"

namespace varno_nkt {

namespace {
constexpr char kReceiveTimeoutReport[] =
    "Heartbeat Receive Timeout, CurrentTime=%lu LastTime=%lu\n";
constexpr char kReceiveWarningReport[] =
    "Heartbeat Receive Warning, CurrentTime=%lu LastTime=%lu\n";
constexpr int kTimeoutDataLength = 4;

uint32_t ReadU32(const char* p) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(p[3]));
}

// A stamp read afresh within a turn may lie ahead of the turn's clock: that is no time passed.
uint32_t Since(uint32_t now, uint32_t then) {
    return static_cast<int32_t>(now - then) > 0 ? now - then : 0;
}
} // namespace

uint32_t CXMPProtocol::Now() const { return m_pReactor->GetMonotonicSeconds(); }

// The reactor's clock is read once a turn; a turn of slow callbacks outlasts it. Read for every
// frame, so the cheap reading, which may lag the turn's by a tick.
uint32_t CXMPProtocol::FreshNow() const {
    const uint32_t now = static_cast<uint32_t>(CClock::CoarseMonotonicMilliseconds() / 1000);
    const uint32_t turn = Now();
    return static_cast<int32_t>(now - turn) > 0 ? now : turn;
}

CXMPProtocol::CXMPProtocol(CReactor* reactor)
    : CProtocol(reactor, HEADER_RESERVE, new CXMPPackage, new CXMPPackage),
      m_lastSendTime(Now()),
      m_lastReceiveTime(m_lastSendTime),
      m_lastWarningTime(m_lastSendTime),
      m_heartbeatInterval(DEFAULT_HEARTBEAT_INTERVAL),
      m_receiveTimeout(DEFAULT_RECEIVE_TIMEOUT),
      m_warningInterval(DEFAULT_WARNING_INTERVAL),
      m_negotiationFlags(0) {
    SetTimer(TIMER_ID, TIMER_INTERVAL_MS);
}

CXMPProtocol::~CXMPProtocol() = default;

CXMPPackage* CXMPProtocol::SendPackage() { return static_cast<CXMPPackage*>(m_pSendPackage); }

int CXMPProtocol::Push(CPackage* package, CProtocol* upper) {
    CXMPPackage* frame = SendPackage();
    frame->ShareBuffer(package);
    frame->ClearHeaders();
    uint8_t type = upper != nullptr ? static_cast<uint8_t>(upper->GetActiveID()) : 0;
    if (frame->PushHeader(type) == nullptr) {
        NKT_EMERGENCY_EXIT(text::kXmpEncodeHeaderFault);
    }
    MarkSent(Now());
    int r = Send(frame, upper);
    frame->ReleaseBuffer();
    frame->ClearHeaders();
    return r;
}

int CXMPProtocol::SendControl(uint8_t tag, uint8_t length, const void* data) {
    CXMPPackage* frame = new CXMPPackage;
    frame->ConstructAllocate(0, GetHeaderReserve());
    if (frame->PushExtHeader(tag, length, data) == nullptr || frame->PushHeader(0) == nullptr) {
        NKT_EMERGENCY_EXIT(text::kXmpEncodeHeaderFault);
    }
    MarkSent(Now());
    int r = Send(frame, nullptr);
    frame->Release();
    return r;
}

int CXMPProtocol::AnnounceTimeout(uint32_t seconds) {
    const char data[kTimeoutDataLength] = {
        static_cast<char>(seconds >> 24), static_cast<char>(seconds >> 16),
        static_cast<char>(seconds >> 8), static_cast<char>(seconds)};
    return SendControl(TAG_TIMEOUT, kTimeoutDataLength, data);
}

void CXMPProtocol::SetHeartbeatTimeout(uint32_t t) {
    if (t != m_receiveTimeout) {
        ApplyTimeout(t);
    }
}

void CXMPProtocol::ApplyTimeout(uint32_t t) {
    const uint32_t minimum = MIN_RECEIVE_TIMEOUT;
    m_receiveTimeout = t < minimum ? minimum : t;
    // From t itself, not the clamped time-out.
    m_warningInterval = t / 2;
    AnnounceTimeout((m_receiveTimeout - 1) / 3);
}

void CXMPProtocol::MarkSent(uint32_t now) {
    if (static_cast<int32_t>(now - m_lastSendTime) > 0) {
        m_lastSendTime = now;
    }
}

int CXMPProtocol::SendDueHeartbeat(uint32_t now) {
    if (SendControl(TAG_HEARTBEAT, 0, nullptr) < 0) {
        NotifyOwner(EVENT_XMP_HEARTBEAT_FAILED, 0);
        return -1;
    }
    MarkSent(now);
    // Within a turn nothing else writes the send cache out, and what the callbacks have asked
    // for so far goes with it. A write that failed has ended the session: the frames after this
    // one are not handed up.
    int result = 0;
    for (CProtocol* lower : GetLowers()) {
        auto* channel = dynamic_cast<CChannelProtocol*>(lower);
        if (channel != nullptr && channel->Flush() < 0) {
            result = -1;
        }
    }
    return result;
}

int CXMPProtocol::Pop(CPackage* package) {
    // Every frame is evidence of life, at the moment it is read, not when the turn began; and
    // the callbacks of the frames before it may have kept the timer from sending a heartbeat.
    uint32_t now = FreshNow();
    m_lastReceiveTime = now;
    m_lastWarningTime = now;
    // At most one a second, whatever the peer asked for: each is a write of its own.
    const uint32_t interval = m_heartbeatInterval > 0 ? m_heartbeatInterval : 1;
    if (Since(now, m_lastSendTime) >= interval && SendDueHeartbeat(now) < 0) {
        return -1;
    }
    if (package->GetActiveID() != 0 || package != m_pRecvPackage) {
        return CProtocol::Pop(package);
    }
    CXMPPackage* frame = static_cast<CXMPPackage*>(package);
    if (frame->GetExtTag() != TAG_TIMEOUT) {
        // A heartbeat: no layer is attached under 0, so only the times above change.
        return CProtocol::Pop(package);
    }
    if (frame->GetExtLength() != kTimeoutDataLength) {
        return 0;
    }
    uint32_t announced = ReadU32(frame->GetExtData());
    m_heartbeatInterval = announced;
    if ((m_negotiationFlags & NEGOTIATE_ADOPT_TIMEOUT) != 0) {
        uint32_t t = 3 * announced + 4;
        if (t != m_receiveTimeout) {
            ApplyTimeout(t);
        }
    }
    return 0;
}

int CXMPProtocol::OnRecvErrorPackage(CPackage*) {
    NotifyOwner(EVENT_XMP_MALFORMED, 0);
    return 0;
}

void CXMPProtocol::OnTimer(int timerId) {
    if (timerId != TIMER_ID) {
        return;
    }
    uint32_t now = Now();
    if (Since(now, m_lastReceiveTime) > m_receiveTimeout) {
        CEventMonitor::Instance().Report(LOG_INFO, "nkt_frame", kReceiveTimeoutReport,
                                         static_cast<unsigned long>(now),
                                         static_cast<unsigned long>(m_lastReceiveTime));
        NotifyOwner(EVENT_XMP_RECV_TIMEOUT, 0);
        return;
    }
    if (Since(now, m_lastSendTime) >= m_heartbeatInterval) {
        if (SendControl(TAG_HEARTBEAT, 0, nullptr) < 0) {
            NotifyOwner(EVENT_XMP_HEARTBEAT_FAILED, 0);
            return;
        }
    }
    if (Since(now, m_lastWarningTime) > m_warningInterval) {
        CEventMonitor::Instance().Report(LOG_INFO, "nkt_frame", kReceiveWarningReport,
                                         static_cast<unsigned long>(now),
                                         static_cast<unsigned long>(m_lastWarningTime));
        NotifyOwner(EVENT_XMP_RECV_WARNING, now - m_lastWarningTime);
        m_lastWarningTime = now;
    }
}

} // namespace varno_nkt
