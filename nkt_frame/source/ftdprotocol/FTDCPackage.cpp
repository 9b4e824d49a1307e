#include "ftdprotocol/FTDCPackage.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

#include <cstring>

// Whether packages of a version above ours pass validation; this system takes them.
#ifndef NKT_FTDC_ACCEPT_NEWER_VERSION
#define NKT_FTDC_ACCEPT_NEWER_VERSION 1
#endif

namespace varno_nkt {

namespace {
constexpr bool kAcceptNewerVersion = NKT_FTDC_ACCEPT_NEWER_VERSION != 0;
}

CFTDCPackage::CFTDCPackage() : CFieldSet(FTDCHLEN), m_pHeader(nullptr) {
    memset(m_WorkArea, 0, sizeof m_WorkArea);
}

CFTDCPackage::~CFTDCPackage() {}

int CFTDCPackage::GetActiveID() { return GetSequenceSeries(); }

int CFTDCPackage::ValidPackage() {
    m_pHeader = nullptr;
    const int length = Length();
    if (length <= 0) {
        return -1;
    }
    const unsigned char* head = reinterpret_cast<const unsigned char*>(m_pHead);
    const int version = head[FTDC_OFFSET_VERSION];
    if (version < FTDC_VERSION) {
        return ValidEarlyPackage(early_revision::kEarlyRevision);
    }
    if (length <= FTDC_OFFSET_HEADER_LENGTH) {
        return -1;
    }
    const int headerLength = head[FTDC_OFFSET_HEADER_LENGTH];
    // A shorter header would leave the fixed fields outside what the peer declared as header.
    if (headerLength < FTDCHLEN) {
        return -2;
    }
    if (length < headerLength) {
        return -1;
    }
    m_pHeader = m_pHead;
    const int contentLength = GetContentLength();
    if (contentLength != length - headerLength) {
        CEventMonitor::Instance().Report(LOG_WARNING, text::kFtdcEventName,
                                         text::kFtdcBodyLengthReport, text::kFtdcValidOperation,
                                         contentLength, length, headerLength);
        return -2;
    }
    if (version > FTDC_VERSION && !kAcceptNewerVersion) {
        CEventMonitor::Instance().Report(LOG_CRITICAL, text::kFtdcEventName,
                                         text::kFtdcNewerVersionReport, text::kFtdcValidOperation,
                                         version, static_cast<int>(FTDC_VERSION));
        return -2;
    }
    m_nValidHeaderLength = headerLength;
    return contentLength + headerLength;
}

int CFTDCPackage::ValidEarlyPackage(int earlyRevision) {
    m_pHeader = nullptr;
    m_nValidHeaderLength = 0;
    const int headerLength = early_revision::EarlyHeaderLength(earlyRevision);
    if (headerLength == 0) {
        return -2;
    }
    // Only looks at the window: the package passes the layers whole and is converted later.
    early_revision::CEarlyFTDCPackage early(headerLength);
    early.AttachData(m_pHead, Length());
    const int result = early.ValidPackage();
    if (result > 0) {
        const early_revision::TEarlyFTDCHeader& h = early.GetEarlyHeader();
        memset(m_WorkArea, 0, FTDCHLEN);
        m_pHeader = m_WorkArea;
        SetVersion(h.Version);
        SetHeaderLength(0);
        SetSequenceSeries(h.SequenceSeries);
        SetSequenceNo(h.SequenceNo);
    }
    return result;
}

int CFTDCPackage::MakePackage() {
    SetContentLength(static_cast<uint16_t>(Length() - FTDCHLEN));
    return 0;
}

void CFTDCPackage::PreparePackage(uint32_t tid, char chain) {
    m_pHeader = nullptr;
    OpenBody();
    Truncate(0);
    char* header = Push(FTDCHLEN);
    if (header == nullptr) {
        NKT_EMERGENCY_EXIT(text::kFtdcNoHeaderRoom);
    }
    memset(header, 0, FTDCHLEN);
    m_pHeader = header;
    SetVersion(FTDC_VERSION);
    SetHeaderLength(FTDCHLEN);
    SetChain(chain);
    SetTransactionId(tid);
}

} // namespace varno_nkt
