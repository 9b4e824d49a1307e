// The framing layer on a channel protocol: cuts the byte stream into XMP frames, routes each by
// its type, and keeps the link alive with heartbeats, a timeout announced to the peer, a receive
// warning and a receive time-out after which the session is dropped.
#pragma once

#include "channelprotocol/Protocol.h"

#include <cstdint>

namespace varno_nkt {

class CXMPPackage;

class CXMPProtocol : public CProtocol {
public:
    // Events raised at the owner, sent synchronously with this layer as the pointer.
    enum {
        EVENT_XMP_RECV_TIMEOUT = 0x2001,
        EVENT_XMP_HEARTBEAT_FAILED = 0x2002,
        EVENT_XMP_MALFORMED = 0x2003,
        // Parameter: seconds since the last frame received or the last warning.
        EVENT_XMP_RECV_WARNING = 0x2101,
    };
    enum {
        HEADER_RESERVE = 133,
        TIMER_ID = 1,
        TIMER_INTERVAL_MS = 1000,
        TAG_HEARTBEAT = 5,
        TAG_TIMEOUT = 7,
        DEFAULT_HEARTBEAT_INTERVAL = 60,
        DEFAULT_RECEIVE_TIMEOUT = 120,
        DEFAULT_WARNING_INTERVAL = 80,
        MIN_RECEIVE_TIMEOUT = 4,
    };
    // Negotiation flag: adopt the time-out that the peer's announcement implies.
    enum { NEGOTIATE_ADOPT_TIMEOUT = 0x01 };

    explicit CXMPProtocol(CReactor* reactor);
    ~CXMPProtocol() override;

    // Drop after more than t seconds without a frame (at least 4), warn after more than t / 2,
    // and ask the peer to send every (timeout - 1) / 3 seconds. The same t again does nothing.
    void SetHeartbeatTimeout(uint32_t t);

    int Push(CPackage* package, CProtocol* upper) override;
    int Pop(CPackage* package) override;
    int OnRecvErrorPackage(CPackage* package) override;
    void OnTimer(int timerId) override;

    uint32_t GetHeartbeatInterval() const { return m_heartbeatInterval; }
    uint32_t GetReceiveTimeout() const { return m_receiveTimeout; }
    uint32_t GetWarningInterval() const { return m_warningInterval; }
    uint8_t GetNegotiationFlags() const { return m_negotiationFlags; }
    // Nothing in the libraries sets a flag.
    void SetNegotiationFlags(uint8_t flags) { m_negotiationFlags = flags; }

    // The reactor's monotonic seconds, refreshed at every turn of its loop.
    uint32_t Now() const;
    // The same clock read at this moment.
    uint32_t FreshNow() const;

private:
    // Builds a type-0 frame of one extended-header entry and no content, and sends it.
    int SendControl(uint8_t tag, uint8_t length, const void* data);
    int AnnounceTimeout(uint32_t seconds);
    // Time-out t (at least the minimum), warning t / 2, and the matching announcement.
    void ApplyTimeout(uint32_t t);
    CXMPPackage* SendPackage();
    // The last send time moves only forward: a fresh stamp stands against the turn's older one.
    void MarkSent(uint32_t now);
    // A heartbeat due in the middle of a turn, written out at once; negative when it failed.
    int SendDueHeartbeat(uint32_t now);

    uint32_t m_lastSendTime;
    uint32_t m_lastReceiveTime;
    uint32_t m_lastWarningTime;
    uint32_t m_heartbeatInterval;
    uint32_t m_receiveTimeout;
    uint32_t m_warningInterval;
    uint8_t m_negotiationFlags;
};

} // namespace varno_nkt
