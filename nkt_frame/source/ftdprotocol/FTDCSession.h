// The FTDC session: channel, XMP, compression and FTDC layers, with published flows, subscriber
// end points and the response handler that receives every package no subscriber took.
#pragma once

#include "channelprotocol/Protocol.h"
#include "ftdprotocol/early_revision/FtdcPackageVersionTrans.h"
#include "xmpprotocol/XMPSession.h"

#include <cstdint>

namespace varno_nkt {

class CCompressProtocol;
class CFTDCPackage;
class CFTDCProtocol;
class CFTDCSession;
class CFTDCSubscriber;
class CReadOnlyFlow;

class CFtdcRspCallback {
public:
    virtual int HandleResponse(CFTDCPackage* package, CFTDCSession* session) = 0;

protected:
    ~CFtdcRspCallback() = default;
};

class CFTDCSession : public CProtocolCallback, public CXMPSession {
public:
    enum { NO_DELAY_GROUP = 1, NO_DELAY_EACH = 2 };

    CFTDCSession(CReactor* reactor, CChannelHandOver channel);
    ~CFTDCSession() override;

    int HandleInput() override;
    int HandleEvent(int event, uint32_t parameter, void* pointer) override;
    void GetIds(int* readId, int* writeId) override;
    // Reason 0 publishes what the flows still hold first; then every end point goes.
    void Disconnect(int reason) override;

    // Routes what reaches the session from its FTDC layer: packages no subscriber took, in
    // version-10 form. One that cannot be brought to it ends the session with 0xA001.
    int HandlePackage(CPackage* package, CProtocol* lower) override;

    // Sends the flow on the series from startId on; the flow is not owned. Once the peer is
    // known to be old, a newly published series goes out in the early form.
    void Publish(CReadOnlyFlow* flow, uint16_t sequenceSeries, int startId);
    // The subscriber is not owned; a second one for the same series is ignored.
    void RegisterSubscriber(CFTDCSubscriber* subscriber);
    void SetRspHandler(CFtdcRspCallback* handler) { m_pRspHandler = handler; }
    // Receives packages of type 'R'; nothing in the libraries sets one.
    void SetReqHandler(CFtdcRspCallback* handler) { m_pReqHandler = handler; }
    // NO_DELAY_EACH writes every package at once; otherwise NO_DELAY_GROUP writes after each batch.
    void SetTcpSendNoDelayFlag(int flags);

    // Set by the first package of type 'E' (one converted from an early revision) that no
    // subscriber took.
    bool IsOldPeer() const { return m_bOldPeer; }
    bool GetFlushPerBatch() const { return m_bFlushPerBatch; }
    CFTDCProtocol* GetFTDCProtocol() const { return m_pFTDCProtocol; }
    CCompressProtocol* GetCompressProtocol() const { return m_pCompressProtocol; }

private:
    void PublishAll();
    // End points are walked by the publish loop and by the receive path; they are deleted only
    // once neither runs, so a disconnect raised inside them cannot pull one away mid-call.
    void ClearEndPoints();

    CCompressProtocol* m_pCompressProtocol;
    CFTDCProtocol* m_pFTDCProtocol;
    CFtdcRspCallback* m_pReqHandler;
    CFtdcRspCallback* m_pRspHandler;
    bool m_bOldPeer;
    FtdcPackageVersionTrans m_converter;
    bool m_bFlushPerBatch;
    int m_nBusyDepth;
    bool m_bClearPending;
};

} // namespace varno_nkt
