/*
 * Builds an FTDC session on an XMP session by stacking a compression layer and then an FTDC layer,
 * and routes the packages the FTDC layer leaves unclaimed to a request or response handler. Flows
 * are published when the reactor asks for descriptors and before a requested disconnect, flushing
 * after each batch when NO_DELAY_GROUP was set. HandleInput and PublishAll raise m_nBusyDepth
 * while they run. A ClearEndPoints that arrives then only sets m_bClearPending, and the call that
 * brings the depth back to zero performs the clear, so no end point is deleted while the receive
 * path or the publish loop is still walking it.
 */
#include "ftdprotocol/FTDCSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/EventMonitor.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "xmpprotocol/XMPProtocol.h"

namespace varno_nkt {

namespace {

// Active ids of the stack: compression under XMP, FTDC under compression.
constexpr int kCompressActiveId = 2;
constexpr int kFTDCActiveId = 1;

// Package types in the FTDC header.
constexpr uint8_t kTypeRequest = 'R';
constexpr uint8_t kTypeResponse = 'O';
constexpr uint8_t kTypeEarlyRevision = 'E';

constexpr char kUnconvertibleReport[] =
    "varno_nkt::CFTDCSession::HandlePackage, package not convertible to version 10, "
    "SessionID[0x%08x], series[%d], version[%d]";

} // namespace

// m_pXMPProtocol comes from the base CXMPSession, which is fully built before this body runs; the
// session is the FTDC layer's owner and its default handler for packages no subscriber took.
CFTDCSession::CFTDCSession(CReactor* reactor, CChannelHandOver channel)
    : CXMPSession(reactor, channel), m_pCompressProtocol(new CCompressProtocol(reactor)),
      m_pFTDCProtocol(new CFTDCProtocol(reactor)), m_pReqHandler(nullptr), m_pRspHandler(nullptr),
      m_bOldPeer(false), m_bFlushPerBatch(false), m_nBusyDepth(0), m_bClearPending(false) {
    m_pCompressProtocol->AttachLower(m_pXMPProtocol, kCompressActiveId);
    m_pFTDCProtocol->AttachLower(m_pCompressProtocol, kFTDCActiveId);
    m_pFTDCProtocol->SetOwner(this);
    m_pFTDCProtocol->SetDefaultHandler(this);
}

// The FTDC layer is deleted first, and its destructor deletes its end points.
CFTDCSession::~CFTDCSession() {
    delete m_pFTDCProtocol;
    delete m_pCompressProtocol;
}

int CFTDCSession::HandleInput() {
    // The receive path can disconnect, and the clear that this triggers is put off until the depth
    // returns to zero.
    m_nBusyDepth++;
    int result = CXMPSession::HandleInput();
    m_nBusyDepth--;
    if (m_nBusyDepth == 0 && m_bClearPending) {
        ClearEndPoints();
    }
    return result;
}

int CFTDCSession::HandleEvent(int event, uint32_t parameter, void* pointer) {
    switch (event) {
    // The event number itself becomes the disconnect reason.
    case MSG_FTDC_BAD_PACKAGE:
        Disconnect(event);
        return 0;
    case MSG_XMP_RECV_WARNING:
        if (GetCallback() != nullptr) {
            // The parameter is passed to the callback as an int; without a callback the warning is
            // consumed silently.
            GetCallback()->OnSessionWarning(this, event, static_cast<int>(parameter));
        }
        return 0;
    default:
        return CXMPSession::HandleEvent(event, parameter, pointer);
    }
}

void CFTDCSession::GetIds(int* readId, int* writeId) {
    CXMPSession::GetIds(readId, writeId);
    // Nothing is queued for writing: publish now, then ask the base again, since sends may have
    // queued data.
    if (*writeId == NO_DESCRIPTOR && !IsDisconnecting()) {
        // Publishing now lets the reactor wait for writability as soon as packages are queued.
        PublishAll();
        CXMPSession::GetIds(readId, writeId);
        // A batch flushed at once leaves nothing queued, but the flows may hold more: waiting
        // for writability brings the next batch at once instead of after the whole wait.
        if (*writeId == NO_DESCRIPTOR && !IsDisconnecting() && m_pFTDCProtocol->HasUnsent()) {
            *writeId = *readId;
        }
    }
}

void CFTDCSession::Disconnect(int reason) {
    // A second Disconnect, including one raised inside PublishAll below, does nothing.
    if (IsDisconnecting()) {
        return;
    }
    if (reason == kDisconnectRequested) {
        PublishAll();
        // A write that failed while publishing has already ended the session with 0x1002.
        if (IsDisconnecting()) {
            return;
        }
    }
    // Deferred while HandleInput or PublishAll is running; it then happens when they return.
    ClearEndPoints();
    CXMPSession::Disconnect(reason);
}

void CFTDCSession::PublishAll() {
    // Raised so that a disconnect from a failed write or flush inside PublishSend only marks the
    // clear as pending.
    m_nBusyDepth++;
    m_pFTDCProtocol->PublishSend(m_bFlushPerBatch, GetChannelProtocol());
    m_nBusyDepth--;
    if (m_nBusyDepth == 0 && m_bClearPending) {
        ClearEndPoints();
    }
}

void CFTDCSession::ClearEndPoints() {
    // Inside HandleInput or PublishAll: only mark the clear, which the outermost of them performs
    // on its way out.
    if (m_nBusyDepth > 0) {
        m_bClearPending = true;
        return;
    }
    m_bClearPending = false;
    m_pFTDCProtocol->ClearEndPoints();
}

int CFTDCSession::HandlePackage(CPackage* package, CProtocol* lower) {
    // Packages from any other layer are consumed without effect.
    if (lower != m_pFTDCProtocol) {
        return 0;
    }
    CFTDCPackage* received = static_cast<CFTDCPackage*>(package);
    CFTDCPackage* p = m_converter.ExecUpFtdcPackageChange(received, GetSessionID());
    if (p == nullptr) {
        // Malformed: never handed up. The negative result stops what is left of this read.
        CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame", kUnconvertibleReport,
                                         GetSessionID(),
                                         static_cast<int>(received->GetSequenceSeries()),
                                         static_cast<int>(received->GetVersion()));
        Disconnect(MSG_FTDC_BAD_PACKAGE);
        return -1;
    }
    uint8_t type = p->GetType();
    // Type 'R' goes to the request handler and type 'O' to the response handler when that handler
    // is set; otherwise the fallback below applies, so an 'O' with only a request handler set
    // reaches the request handler.
    if (type == kTypeRequest && m_pReqHandler != nullptr) {
        return m_pReqHandler->HandleResponse(p, this);
    }
    if (type == kTypeResponse && m_pRspHandler != nullptr) {
        return m_pRspHandler->HandleResponse(p, this);
    }
    // Set once and never cleared; only series published after this go out in the early form.
    if (type == kTypeEarlyRevision && !m_bOldPeer) {
        m_bOldPeer = true;
        CEventMonitor::Instance().Report(LOG_INFO, "nkt_frame",
                                         "client using old vimbra api. sessionId [0x%08x]. Handler[%s]",
                                         GetSessionID(),
                                         m_pReqHandler != nullptr ? "ReqHandler" : "RspHandler");
    }
    if (m_pReqHandler != nullptr) {
        return m_pReqHandler->HandleResponse(p, this);
    }
    if (m_pRspHandler != nullptr) {
        return m_pRspHandler->HandleResponse(p, this);
    }
    // No handler at all: the package is reported by its TransactionId and dropped, and the result
    // stays 0 so reading goes on.
    CEventMonitor::Instance().Report(LOG_ERROR, "nkt_frame",
                                     "CFTDCSession, no handler, data lost. Tid [0x%08x]",
                                     p->GetTransactionId());
    return 0;
}

void CFTDCSession::Publish(CReadOnlyFlow* flow, uint16_t sequenceSeries, int startId) {
    // The early-revision flag is read now; a series already published keeps the flag it was first
    // given.
    m_pFTDCProtocol->Publish(flow, sequenceSeries, startId, m_bOldPeer);
    CEventMonitor::Instance().Report(
        LOG_INFO, "FTDCSession", "%s, sessionID[0x%08x], subjectId[0x%08x], startId[%d], isOldSession [%d]",
        "varno_nkt::CFTDCSession::Publish", GetSessionID(), static_cast<unsigned int>(sequenceSeries),
        startId, m_bOldPeer ? 1 : 0);
}

void CFTDCSession::RegisterSubscriber(CFTDCSubscriber* subscriber) {
    m_pFTDCProtocol->RegisterSubscriber(subscriber);
    CEventMonitor::Instance().Report(
        LOG_INFO, "FTDCSession", "%s, sessionID[0x%08x], subjectId[0x%08x], receive count[%d]",
        "varno_nkt::CFTDCSession::RegisterSubscriber", GetSessionID(),
        static_cast<unsigned int>(subscriber->GetSequenceSeries()), subscriber->GetReceivedCount());
}

void CFTDCSession::SetTcpSendNoDelayFlag(int flags) {
    static const char kOperation[] = "varno_nkt::CFTDCSession::SetTcpSendNoDelayFlag";
    // NO_DELAY_EACH wins: flags 3 enables the per-package mode and leaves m_bFlushPerBatch
    // unchanged.
    if ((flags & NO_DELAY_EACH) != 0) {
        CEventMonitor::Instance().Report(LOG_INFO, "FTDCSession", "FTDCSession::%s, Flag [%s]",
                                         kOperation, "NO_DELAY_EACH");
        EnableTcpSendNoDelay();
    } else if ((flags & NO_DELAY_GROUP) != 0) {
        // Neither flag is ever cleared here; later calls can only turn modes on.
        m_bFlushPerBatch = true;
        CEventMonitor::Instance().Report(LOG_INFO, "FTDCSession", "FTDCSession::%s, Flag [%s]",
                                         kOperation, "NO_DELAY_GROUP");
    }
}

} // namespace varno_nkt
