// The top layer of an FTDC session: publishes flows on sequence series and routes received
// packages to the subscriber of their series, or else to the session (its default handler).
#pragma once

#include "channelprotocol/Protocol.h"
#include "flow/HashMap.h"

#include <cstdint>
#include <vector>

namespace varno_nkt {

class CChannelProtocol;
class CFTDCPubEndPoint;
class CFTDCSubEndPoint;
class CFTDCSubscriber;
class CReadOnlyFlow;

class CFTDCProtocol : public CProtocol {
public:
    // Raised at the owner, synchronously, with this layer as the pointer.
    enum { EVENT_FTDC_MALFORMED = 0xA001 };

    explicit CFTDCProtocol(CReactor* reactor);
    ~CFTDCProtocol() override;

    // Publishes flow on the series from startId. A series already published keeps its flow and
    // its early-revision flag and only moves to startId.
    void Publish(CReadOnlyFlow* flow, uint16_t sequenceSeries, int startId, bool earlyRevision);
    // A series that already has a subscriber keeps it.
    void RegisterSubscriber(CFTDCSubscriber* subscriber);
    // One batch from every published flow; with flushPerBatch and a channel protocol, the send
    // cache is written after each end point that sent something.
    void PublishSend(bool flushPerBatch, CChannelProtocol* channelProtocol);
    // Whether an end point still has messages to send after the last PublishSend.
    bool HasUnsent() const;
    // Forgets every end point; flows and subscribers are not touched.
    void ClearEndPoints();

    int Pop(CPackage* package) override;
    int OnRecvErrorPackage(CPackage* package) override;

    CFTDCPubEndPoint* FindPubEndPoint(uint16_t sequenceSeries) const;
    CFTDCSubEndPoint* FindSubEndPoint(uint16_t sequenceSeries) const;

private:
    CHashMap<unsigned short, CFTDCSubEndPoint*, HashInt> m_subEndPoints;
    CHashMap<unsigned short, CFTDCPubEndPoint*, HashInt> m_pubEndPoints;
    // A failed write while publishing disconnects the session, which clears the end points:
    // PublishSend walks a copy of the map, and end points cleared meanwhile are deleted after it.
    bool m_bPublishing;
    bool m_bClearedWhilePublishing;
    std::vector<CFTDCPubEndPoint*> m_publishing;
    std::vector<CFTDCPubEndPoint*> m_retired;
};

} // namespace varno_nkt
