// The instrument-list operations, paged over as many packages as the list needs, and the opening
// of the two logs.
#include "korvuserapi/FtdcUserApiImplSend.h"

#include "event/Reactor.h"

#include "korvuserapi/FtdcUserSubscriber.h"

#include <cstring>

using varno_nkt::CLockGuard;

namespace {
constexpr uint32_t kTidSubMarketData = 0x50c4;
constexpr uint32_t kTidUnSubMarketData = 0x50c6;
using korv_send::kChainContinued;
using korv_send::kChainLast;

// "<exchange character><stock code>", the code cut to what the record holds.
CFTDKorvSubMarketDataField Instrument(const char* text) {
    CFTDKorvSubMarketDataField record;
    record.ExchangeID = text[0];
    if (text[0] != '\0') {
        const char* code = text + 1;
        memcpy(record.StockCode, code, strnlen(code, sizeof(record.StockCode) - 1));
    }
    return record;
}
} // namespace

int CFtdcUserApiImpl::SubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) {
    if (IsReleasing()) {
        return -1;
    }
    CLockGuard guard(m_reqMutex);
    SendInstrumentPages(ppInstrumentID, nCount, nRequestID, kTidSubMarketData, kChainContinued);
    m_reqPackage.PreparePackage(kTidSubMarketData, kChainLast);
    AppendDisseminations();
    RequestToDialogFlow();
    return 0;
}

int CFtdcUserApiImpl::UnSubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) {
    if (IsReleasing()) {
        return -1;
    }
    CLockGuard guard(m_reqMutex);
    SendInstrumentPages(ppInstrumentID, nCount, nRequestID, kTidUnSubMarketData, kChainLast);
    return 0;
}

void CFtdcUserApiImpl::SendInstrumentPages(char* ppInstrumentID[], int nCount, int nRequestID,
                                           uint32_t tid, char lastChain) {
    m_reqPackage.PreparePackage(tid, kChainContinued);
    // Only the first page carries the caller's request ID.
    m_reqPackage.SetRequestID(nRequestID);
    for (int i = 0; ppInstrumentID != nullptr && i < nCount; i++) {
        if (ppInstrumentID[i] == nullptr) {
            continue;
        }
        const CFTDKorvSubMarketDataField record = Instrument(ppInstrumentID[i]);
        if (!AddRecord(record)) {
            // A page the flow control refuses is dropped: these operations report nothing.
            RequestToDialogFlow();
            m_reqPackage.PreparePackage(tid, kChainContinued);
            AddRecord(record);
        }
    }
    m_reqPackage.SetChain(lastChain);
    RequestToDialogFlow();
}

int CFtdcUserApiImpl::OpenRequestLog(const char* pszReqLogFileName) {
    // Under the request mutex, so that no sender writes into the file while it is replaced.
    CLockGuard guard(m_reqMutex);
    // Request lines are stamped on the callers' threads with the reactor's clock.
    GetReactor()->SetSecondsReadElsewhere();
    return m_requestLog.Reopen(pszReqLogFileName);
}

int CFtdcUserApiImpl::OpenResponseLog(const char* pszRspLogFileName) {
    return m_responseLog.Open(pszRspLogFileName);
}

