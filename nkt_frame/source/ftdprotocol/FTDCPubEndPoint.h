// Publishes one flow of FTDC packages on a sequence series: each package is stamped with the
// series and its 1-based position in the flow and sent down the stack.
#pragma once

#include "flow/FlowReader.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/early_revision/FtdcPackageVersionTrans.h"

#include <cstdint>

namespace varno_nkt {

class CFTDCProtocol;
class CReadOnlyFlow;

class CFTDCPubEndPoint {
public:
    enum {
        BODY_SIZE = 4032,
        HEADER_RESERVE = 1000,
        // Keeps one busy flow from holding the reactor.
        MAX_PACKAGES_PER_CALL = 40,
    };

    // The flow is not owned. earlyRevision: the peer speaks an early revision of the protocol.
    CFTDCPubEndPoint(CReadOnlyFlow* flow, uint16_t sequenceSeries, int startId, bool earlyRevision,
                     CFTDCProtocol* protocol);
    virtual ~CFTDCPubEndPoint();

    CFTDCPubEndPoint(const CFTDCPubEndPoint&) = delete;
    CFTDCPubEndPoint& operator=(const CFTDCPubEndPoint&) = delete;

    // The next message sent is the one at id.
    void MoveTo(int id);
    // Sends what the flow holds past the reader, at most MAX_PACKAGES_PER_CALL; the number sent,
    // or OUT_OF_MEMORY when it has no package to read into.
    enum { OUT_OF_MEMORY = -1 };
    int PublishSend();

    uint16_t GetSequenceSeries() const { return m_nSequenceSeries; }
    CReadOnlyFlow* GetFlow() const { return m_pFlow; }
    bool IsEarlyRevision() const { return m_bEarlyRevision; }
    int GetNextId() const { return m_reader.GetId(); }
    // Whether the flow holds messages past the reader that PublishSend has not sent yet.
    bool HasUnsent() const;

private:
    uint16_t m_nSequenceSeries;
    CReadOnlyFlow* m_pFlow;
    CFTDCProtocol* m_pProtocol;
    CFTDCPackage m_package;
    CFlowReader m_reader;
    bool m_bEarlyRevision;
    bool m_bStalled = false;
    FtdcPackageVersionTrans m_converter;
};

} // namespace varno_nkt
