/*
 * Routes received FTDC packages by sequence series to subscriber end points and publishes flows
 * through publisher end points, both held in hash maps keyed by the 16-bit series and owned by
 * this layer. Pop looks up the package's series; a package with no subscriber end point goes to
 * the base Pop, and one that a subscriber end point rejects is reported and raised at the owner.
 * PublishSend walks a snapshot of the publisher map, because a send or flush inside it can
 * disconnect the session and reach ClearEndPoints. End points cleared during that walk wait in
 * m_retired and are deleted once the walk ends.
 */
#include "ftdprotocol/FTDCProtocol.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCPubEndPoint.h"
#include "ftdprotocol/FTDCSubEndPoint.h"
#include "ftdprotocol/FTDCSubscriber.h"

namespace varno_nkt {

namespace {
// Format strings for Pop's reports: the series, the package's SequenceNo, then the subscriber's
// received count or the package version.
constexpr char kDuplicateReport[] =
    "varno_nkt::CFTDCProtocol::Pop, duplicate package dropped, series[%d], SequenceNo[%u], "
    "received[%d]";
constexpr char kGapReport[] =
    "varno_nkt::CFTDCProtocol::Pop, sequence gap, series[%d], SequenceNo[%u], received[%d]";
constexpr char kUnconvertibleReport[] =
    "varno_nkt::CFTDCProtocol::Pop, package not convertible to version 10, series[%d], "
    "SequenceNo[%u], version[%d]";
} // namespace

// Both publishing flags start false so the first PublishSend runs; the base gets FTDCHLEN as the
// header length.
CFTDCProtocol::CFTDCProtocol(CReactor* reactor)
    : CProtocol(reactor, FTDCHLEN, new CFTDCPackage(), new CFTDCPackage()),
      m_subEndPoints(kHashBucketCount),
      m_pubEndPoints(kHashBucketCount),
      m_bPublishing(false),
      m_bClearedWhilePublishing(false) {}

CFTDCProtocol::~CFTDCProtocol() { ClearEndPoints(); }

void CFTDCProtocol::Publish(CReadOnlyFlow* flow, uint16_t sequenceSeries, int startId,
                            bool earlyRevision) {
    // A known series keeps its flow and early-revision flag: Publish(flowA, 5, 1, false) then
    // Publish(flowB, 5, 10, true) leaves flowA, not early, reading from id 10.
    CFTDCPubEndPoint* endPoint = m_pubEndPoints.Find(sequenceSeries);
    if (endPoint == nullptr) {
        endPoint = new CFTDCPubEndPoint(flow, sequenceSeries, startId, earlyRevision, this);
        m_pubEndPoints.Insert(sequenceSeries, endPoint);
    }
    // For a new end point this repeats the startId its reader was attached at.
    endPoint->MoveTo(startId);
}

void CFTDCProtocol::RegisterSubscriber(CFTDCSubscriber* subscriber) {
    uint16_t series = subscriber->GetSequenceSeries();
    // A second subscriber for a series is ignored; the end point made here is deleted only by
    // ClearEndPoints.
    if (m_subEndPoints.Find(series) == nullptr) {
        m_subEndPoints.Insert(series, new CFTDCSubEndPoint(subscriber));
    }
}

void CFTDCProtocol::PublishSend(bool flushPerBatch, CChannelProtocol* channelProtocol) {
    // A PublishSend entered from inside a send or flush of this one returns at once, so the
    // snapshot is not rebuilt under the running loop.
    if (m_bPublishing) {
        return;
    }
    m_bPublishing = true;
    m_bClearedWhilePublishing = false;
    // The snapshot keeps the end points alive while ClearEndPoints empties the map; those it
    // clears meanwhile go to m_retired.
    m_publishing.clear();
    m_pubEndPoints.ForEach(
        [this](unsigned short, CFTDCPubEndPoint* endPoint) { m_publishing.push_back(endPoint); });
    for (CFTDCPubEndPoint* endPoint : m_publishing) {
        int sent = endPoint->PublishSend();
        if (sent == CFTDCPubEndPoint::OUT_OF_MEMORY) {
            // The session cannot send its flow: it ends as after a failed write.
            NKT_RUNTIME_ERROR(text::kSendCacheFailed);
            NotifyOwner(CChannelProtocol::EVENT_CHANNEL_WRITE_ERROR, 0);
            // Later end points in the snapshot are not sent this turn.
            break;
        }
        // A send inside the end point disconnected the session; the remaining snapshot entries now
        // sit in m_retired and are not used.
        if (m_bClearedWhilePublishing) {
            break;
        }
        // An end point that sent nothing is not flushed: a return of 0 skips this.
        if (sent > 0 && flushPerBatch && channelProtocol != nullptr) {
            channelProtocol->Flush();
            // The flush itself can fail and disconnect, clearing the end points.
            if (m_bClearedWhilePublishing) {
                break;
            }
        }
    }
    // Cleared before the retired ones are deleted, so a later ClearEndPoints deletes directly
    // instead of retiring.
    m_bPublishing = false;
    for (CFTDCPubEndPoint* endPoint : m_retired) {
        delete endPoint;
    }
    m_retired.clear();
}

bool CFTDCProtocol::HasUnsent() const {
    bool unsent = false;
    m_pubEndPoints.ForEach([&unsent](unsigned short, CFTDCPubEndPoint* endPoint) {
        // The short-circuit skips the remaining end points' checks once one has unsent messages,
        // though ForEach still visits them.
        unsent = unsent || endPoint->HasUnsent();
    });
    return unsent;
}

// Subscriber end points are deleted at once here; only publisher ones are retired while
// PublishSend runs.
void CFTDCProtocol::ClearEndPoints() {
    m_subEndPoints.ForEach([](unsigned short, CFTDCSubEndPoint* endPoint) { delete endPoint; });
    m_subEndPoints.Clear();
    m_pubEndPoints.ForEach([this](unsigned short, CFTDCPubEndPoint* endPoint) {
        if (m_bPublishing) {
            m_retired.push_back(endPoint);
        } else {
            delete endPoint;
        }
    });
    m_pubEndPoints.Clear();
    if (m_bPublishing) {
        // Makes the PublishSend loop stop before it reaches the next snapshot entry.
        m_bClearedWhilePublishing = true;
    }
}

CFTDCPubEndPoint* CFTDCProtocol::FindPubEndPoint(uint16_t sequenceSeries) const {
    return m_pubEndPoints.Find(sequenceSeries);
}

CFTDCSubEndPoint* CFTDCProtocol::FindSubEndPoint(uint16_t sequenceSeries) const {
    return m_subEndPoints.Find(sequenceSeries);
}

int CFTDCProtocol::Pop(CPackage* package) {
    auto* ftdc = static_cast<CFTDCPackage*>(package);
    uint16_t series = ftdc->GetSequenceSeries();
    CFTDCSubEndPoint* endPoint = m_subEndPoints.Find(series);
    if (endPoint == nullptr) {
        // No subscriber for the series: the base Pop takes it.
        return CProtocol::Pop(package);
    }
    // Read before HandlePackage so the reports show the count the package was judged against.
    int received = endPoint->GetSubscriber()->GetReceivedCount();
    // With 7 received: SequenceNo 8 is delivered, 7 or below is a duplicate, 9 or above is a gap.
    switch (endPoint->HandlePackage(ftdc)) {
    case CFTDCSubEndPoint::DELIVERED:
        return 0;
    case CFTDCSubEndPoint::UNCONVERTIBLE:
        CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame", kUnconvertibleReport, series,
                                         ftdc->GetSequenceNo(),
                                         static_cast<int>(ftdc->GetVersion()));
        // Raises EVENT_FTDC_MALFORMED at the owner; its return value is not used here.
        OnRecvErrorPackage(package);
        return -1;
    case CFTDCSubEndPoint::DUPLICATE:
        // Seen already (a peer resending after a resume): consumed, so the stream goes on.
        CEventMonitor::Instance().Report(LOG_WARNING, "nkt_frame", kDuplicateReport, series,
                                         ftdc->GetSequenceNo(), received);
        return 0;
    default:
        // Packages were lost: nothing later on this series could ever be taken, so the session
        // is dropped rather than left waiting on a package that will not come. The negative
        // result stops the receive loops below before anything else of this read is delivered.
        CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame", kGapReport, series,
                                         ftdc->GetSequenceNo(), received);
        OnRecvErrorPackage(package);
        return -1;
    }
}

// The package is not looked at; only the owner is told, and 0 is returned in every case.
int CFTDCProtocol::OnRecvErrorPackage(CPackage*) {
    NotifyOwner(EVENT_FTDC_MALFORMED, 0);
    return 0;
}

} // namespace varno_nkt
