/*
 * Converts FTDC packages between the version-10 form and the early revision a peer speaks.
 * ExecUpFtdcPackageChange sorts a received package by version: an older one is decoded by
 * ConvertEarly, and a newer one, or a version-10 one with a longer header, is copied by
 * RebuildWithShortHeader. Both rebuild the converter's own window through OpenConverted and
 * OpenBodyFor. ExecDownFtdcPackageChange fills the early package that SelectEarly picks for the
 * configured revision. Results live in reused buffers and hold until the next conversion, and two
 * flags let each kind of version notice appear once.
 */
#include "ftdprotocol/early_revision/FtdcPackageVersionTrans.h"

#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"

#include <cstring>

namespace varno_nkt {

using early_revision::CEarlyFTDCPackage;
using early_revision::TEarlyFTDCHeader;

namespace {

// An empty window over a body of at least content bytes. A buffer that the source window lies
// in is given up rather than written over while it is read.
bool OpenBodyFor(CPackage* package, int content, const CPackage* source, int bodySize,
                 int reserve) {
    const CPackageBuffer* buffer = package->GetPackageBuffer();
    // Reallocates in three cases: there is no buffer yet, there is too little room past the
    // reserve, or the source lies in this same buffer, where writing would overwrite bytes still
    // to be read. The new body is the larger of content and bodySize: content 6000 with bodySize
    // 4000 gives 6000, and content 100 gives 4000.
    if (buffer == nullptr || buffer->Length() - package->GetReserve() < content ||
        (source != nullptr && source->GetPackageBuffer() == buffer)) {
        package->ConstructAllocate(content > bodySize ? content : bodySize, reserve);
    }
    if (package->OpenBody() == nullptr) {
        return false;
    }
    package->Truncate(0);
    return true;
}

} // namespace

FtdcPackageVersionTrans::FtdcPackageVersionTrans(int earlyRevision)
    : m_nEarlyRevision(earlyRevision), m_bEarlyReported(false), m_bNewerReported(false) {
    // Buffers come with the first conversion: most peers never need one.
}

FtdcPackageVersionTrans::~FtdcPackageVersionTrans() {}

CEarlyFTDCPackage* FtdcPackageVersionTrans::SelectEarly() {
    switch (m_nEarlyRevision) {
    case early_revision::EARLY_REVISION_VIMBRA:
        return &m_vimbra;
    case early_revision::EARLY_REVISION_STOCK:
        return &m_stock;
    case early_revision::EARLY_REVISION_MD:
        return &m_md;
    default:
        CEventMonitor::Instance().Report(LOG_ERROR, text::kFtdcEventName,
                                         text::kUnknownEarlyRevisionReport, m_nEarlyRevision);
        NKT_EMERGENCY_EXIT(text::kUnknownEarlyRevision);
    }
}

bool FtdcPackageVersionTrans::OpenConverted(int content, const CPackage* source) {
    // Cleared first: OpenBodyFor may replace the buffer, and a failure must not leave the header
    // pointer into the old one.
    m_pHeader = nullptr;
    m_nValidHeaderLength = 0;
    if (!OpenBodyFor(this, content, source, BODY_SIZE, HEADER_RESERVE)) {
        return false;
    }
    // The header is pushed in front of the empty body, into the reserve OpenBodyFor asked for; a
    // null here stops the process.
    char* header = Push(FTDCHLEN);
    if (header == nullptr) {
        NKT_EMERGENCY_EXIT(text::kFtdcNoHeaderRoom);
    }
    // Zeroed so that any field a conversion does not set reads 0, not what the previous package
    // left.
    memset(header, 0, FTDCHLEN);
    m_pHeader = header;
    m_nValidHeaderLength = FTDCHLEN;
    SetVersion(FTDC_VERSION);
    SetHeaderLength(FTDCHLEN);
    return true;
}

// The flag is set before reporting, so each kind of notice goes out once in the converter's life,
// naming both versions and both session ids.
void FtdcPackageVersionTrans::ReportOnce(bool* reported, const char* format, CFTDCPackage* package,
                                         uint32_t sessionId) {
    if (*reported) {
        return;
    }
    *reported = true;
    CEventMonitor::Instance().Report(LOG_INFO, text::kFtdcEventName, format,
                                     text::kVersionTransUpOperation, static_cast<int>(FTDC_VERSION),
                                     static_cast<int>(package->GetVersion()), sessionId,
                                     package->GetSessionID());
}

CFTDCPackage* FtdcPackageVersionTrans::ExecUpFtdcPackageChange(CFTDCPackage* package,
                                                               uint32_t sessionId) {
    if (package == nullptr || package->GetHeader() == nullptr) {
        return nullptr;
    }
    // The converter's own output is already in version-10 form with the short header; converting
    // it would read and write the same window.
    if (package == this) {
        return this;
    }
    const int version = package->GetVersion();
    if (version < FTDC_VERSION) {
        ReportOnce(&m_bEarlyReported, text::kVersionTransEarlyReport, package, sessionId);
        return ConvertEarly(package);
    }
    if (version > FTDC_VERSION) {
        ReportOnce(&m_bNewerReported, text::kVersionTransNewerReport, package, sessionId);
        return RebuildWithShortHeader(package);
    }
    // Subscribers read the records at offset 32: a longer version-10 header would be misread.
    if (package->GetHeaderLength() != FTDCHLEN) {
        return RebuildWithShortHeader(package);
    }
    return package;
}

// Keeps the first FTDCHLEN bytes of the received header and the content after the whole header, so
// extra header bytes are dropped: a 40-byte header in a 140-byte window gives 100 content bytes,
// and bytes 32 to 39 are lost.
CFTDCPackage* FtdcPackageVersionTrans::RebuildWithShortHeader(CFTDCPackage* package) {
    const char* header = package->GetHeader();
    const int headerLength = package->GetHeaderLength();
    const int content = package->Length() - headerLength;
    // Only a header inside the window that declares exactly what follows it is copied from.
    if (header != package->Address() || headerLength < FTDCHLEN || content < 0 ||
        content != package->GetContentLength()) {
        return nullptr;
    }
    // Passing the package as the source makes OpenBodyFor give up a buffer the two share, so the
    // header and content read below are still intact.
    if (!OpenConverted(content, package)) {
        return nullptr;
    }
    memcpy(m_pHeader, header, FTDCHLEN);
    SetVersion(FTDC_VERSION);
    SetHeaderLength(FTDCHLEN);
    if (!AppendData(header + headerLength, content)) {
        return nullptr;
    }
    MakePackage();
    return this;
}

// Takes only the header length from the configured revision's early package and decodes into a
// local one; a package that fails validation gives null.
CFTDCPackage* FtdcPackageVersionTrans::ConvertEarly(CFTDCPackage* package) {
    const int headerLength = SelectEarly()->GetHeaderLength();
    // Decoded in a window of its own, so the early packages keep their buffers for the way down.
    CEarlyFTDCPackage early(headerLength);
    early.AttachData(package->Address(), package->Length());
    if (early.ValidPackage() <= 0) {
        return nullptr;
    }
    // After validation the local window holds the content, so its length sizes the new body and is
    // what gets appended.
    if (!OpenConverted(early.Length(), package)) {
        return nullptr;
    }
    const TEarlyFTDCHeader& h = early.GetEarlyHeader();
    SetType('E');
    SetChain(h.Chain);
    SetContentLength(h.ContentLength);
    SetSequenceSeries(h.SequenceSeries);
    SetTransactionId(h.TransactionId);
    SetSequenceNo(h.SequenceNo);
    SetRequestID(static_cast<int>(h.RequestId));
    // The early header's extra word carries the session id for the stock revision and the revision
    // word for md; for vimbra it is not carried over.
    if (m_nEarlyRevision == early_revision::EARLY_REVISION_STOCK) {
        SetSessionID(h.ExtraWord);
    } else if (m_nEarlyRevision == early_revision::EARLY_REVISION_MD) {
        SetRevisionWord(h.ExtraWord);
    }
    if (!AppendData(early.Address(), early.Length())) {
        return nullptr;
    }
    MakePackage();
    return this;
}

CEarlyFTDCPackage* FtdcPackageVersionTrans::ExecDownFtdcPackageChange(CFTDCPackage* package) {
    CEarlyFTDCPackage* early = SelectEarly();
    if (package == nullptr || package->GetHeader() == nullptr ||
        package->GetHeader() != package->Address()) {
        return nullptr;
    }
    const int headerLength = package->GetHeaderLength();
    const int content = package->Length() - headerLength;
    // The header must begin the window and be at least FTDCHLEN long, and the content must be 0 to
    // 65535 bytes; a 70000-byte content gives null.
    if (headerLength < FTDCHLEN || content < 0 || content > UINT16_MAX) {
        return nullptr;
    }
    if (!OpenBodyFor(early, content, package, BODY_SIZE, HEADER_RESERVE)) {
        return nullptr;
    }
    TEarlyFTDCHeader& h = early->EarlyHeader();
    h.Version = early_revision::kLegacyVersion;
    h.Chain = package->GetChain();
    h.SequenceSeries = package->GetSequenceSeries();
    h.TransactionId = package->GetTransactionId();
    h.SequenceNo = package->GetSequenceNo();
    h.RequestId = static_cast<uint32_t>(package->GetRequestID());
    h.ExtraWord = 0;
    if (m_nEarlyRevision == early_revision::EARLY_REVISION_STOCK) {
        h.ExtraWord = package->GetSessionID();
    } else if (m_nEarlyRevision == early_revision::EARLY_REVISION_MD) {
        h.ExtraWord = package->GetRevisionWord();
    }
    // Read in place rather than popped and pushed back: the package is left as it was either way.
    if (!early->AppendData(package->Address() + headerLength, content)) {
        return nullptr;
    }
    return early;
}

} // namespace varno_nkt
