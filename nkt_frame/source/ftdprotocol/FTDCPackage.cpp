/*
 * Holds the out-of-line parts of the FTDC package: construction, the rare ends of validation with
 * their reports, and early-revision validation. An early package is checked through a temporary
 * early-revision package over the same window. On success, a version-10 substitute header is built
 * in the work area so that the ordinary accessors work on it.
 */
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
// When this is 0, every newer version is reported as critical and refused.
constexpr bool kAcceptNewerVersion = NKT_FTDC_ACCEPT_NEWER_VERSION != 0;
}

CFTDCPackage::CFTDCPackage() : CFieldSet(FTDCHLEN), m_pHeader(nullptr) {
    memset(m_WorkArea, 0, sizeof m_WorkArea);
}

CFTDCPackage::~CFTDCPackage() {}

int CFTDCPackage::GetActiveID() { return GetSequenceSeries(); }

// Warns with the three disagreeing lengths and returns -2, the malformed value of ValidPackage.
int CFTDCPackage::RefuseBodyLength(int contentLength, int length, int headerLength) {
    CEventMonitor::Instance().Report(LOG_WARNING, text::kFtdcEventName, text::kFtdcBodyLengthReport,
                                     text::kFtdcValidOperation, contentLength, length,
                                     headerLength);
    return -2;
}

bool CFTDCPackage::AcceptsNewerVersion(int version) {
    if (!kAcceptNewerVersion) {
        CEventMonitor::Instance().Report(LOG_CRITICAL, text::kFtdcEventName,
                                         text::kFtdcNewerVersionReport, text::kFtdcValidOperation,
                                         version, static_cast<int>(FTDC_VERSION));
    }
    return kAcceptNewerVersion;
}

int CFTDCPackage::EarlyRevisionSetting() { return early_revision::kEarlyRevision; }

int CFTDCPackage::ValidEarlyPackage(int earlyRevision) {
    // The header is cleared first, so a failed validation leaves no earlier header behind and the
    // getters return 0.
    m_pHeader = nullptr;
    m_nValidHeaderLength = 0;
    const int headerLength = early_revision::EarlyHeaderLength(earlyRevision);
    // A length of 0 is treated as an unknown revision, and the package is refused as malformed.
    if (headerLength == 0) {
        return -2;
    }
    // Only looks at the window: the package passes the layers whole and is converted later.
    early_revision::CEarlyFTDCPackage early(headerLength);
    early.AttachData(m_pHead, Length());
    const int result = early.ValidPackage();
    if (result > 0) {
        const early_revision::TEarlyFTDCHeader& h = early.GetEarlyHeader();
        // The substitute lies outside the window, so its HeaderLength is 0 and its ContentLength
        // stays 0. Only version, series and sequence number are carried over.
        memset(m_WorkArea, 0, FTDCHLEN);
        m_pHeader = m_WorkArea;
        SetVersion(h.Version);
        SetHeaderLength(0);
        SetSequenceSeries(h.SequenceSeries);
        SetSequenceNo(h.SequenceNo);
    }
    return result;
}

// PreparePackage reaches this when Push finds fewer than FTDCHLEN bytes of room before the body.
void CFTDCPackage::NoHeaderRoom() { NKT_EMERGENCY_EXIT(text::kFtdcNoHeaderRoom); }

} // namespace varno_nkt
