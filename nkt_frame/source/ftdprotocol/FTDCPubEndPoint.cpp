#include "ftdprotocol/FTDCPubEndPoint.h"

#include "event/EventMonitor.h"
#include "ftdprotocol/FTDCProtocol.h"

namespace varno_nkt {

namespace {
constexpr char kSkippedReport[] =
    "varno_nkt::CFTDCPubEndPoint::PublishSend, no FTDC header, message skipped, series[%d], id[%d]";
} // namespace

CFTDCPubEndPoint::CFTDCPubEndPoint(CReadOnlyFlow* flow, uint16_t sequenceSeries, int startId,
                                   bool earlyRevision, CFTDCProtocol* protocol)
    : m_nSequenceSeries(sequenceSeries),
      m_pFlow(flow),
      m_pProtocol(protocol),
      m_bEarlyRevision(earlyRevision) {
    m_package.ConstructAllocate(BODY_SIZE, HEADER_RESERVE);
    m_reader.AttachFlow(flow, startId);
}

CFTDCPubEndPoint::~CFTDCPubEndPoint() = default;

void CFTDCPubEndPoint::MoveTo(int id) { m_reader.SetId(id); }

bool CFTDCPubEndPoint::HasUnsent() const {
    // A message that could not be sent is tried again at the next turn, not in a busy loop.
    return !m_bStalled && m_pFlow->GetCount() > m_reader.GetId();
}

int CFTDCPubEndPoint::PublishSend() {
    int count = 0;
    m_bStalled = false;
    // Skipped messages use up the budget too, so one call stays bounded whatever the flow holds.
    for (int read = 0; read < MAX_PACKAGES_PER_CALL; read++) {
        if (m_package.OpenBody() == nullptr) {
            // Memory ran out when the end point was made: nothing of the flow can ever be read
            // out, and a flow that looked unsent would have the loop wait for writability.
            m_bStalled = true;
            return OUT_OF_MEMORY;
        }
        if (!m_reader.GetNext(&m_package, false)) {
            break;
        }
        // The reader has validated the copy; a message too short for a header has none.
        if (m_package.GetHeader() == nullptr || m_package.Length() < FTDCHLEN) {
            CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame", kSkippedReport,
                                             m_nSequenceSeries, m_reader.GetId() - 1);
            continue;
        }
        m_package.SetSequenceNo(static_cast<uint32_t>(m_reader.GetId()));
        m_package.SetSequenceSeries(m_nSequenceSeries);
        CPackage* out = &m_package;
        if (m_bEarlyRevision) {
            out = m_converter.ExecDownFtdcPackageChange(&m_package);
            if (out == nullptr) {
                m_bStalled = true;
                break;
            }
        }
        if (m_pProtocol->Send(out, nullptr) != 0) {
            m_bStalled = true;
            break;
        }
        count++;
    }
    return count;
}

} // namespace varno_nkt
