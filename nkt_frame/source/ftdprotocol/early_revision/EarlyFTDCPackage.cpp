/*
 * Reads and writes the early FTDC headers: 20 or 24 bytes of big-endian fields in front of a
 * window of field records. ValidPackage decodes the header into m_header and pops it, so the
 * window holds only the records; MakePackage counts the records and pushes a header built from
 * m_header, filling in the length and the count. The 24-byte form differs from the 20-byte one
 * only by the extra word at the end.
 */
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

#include "event/EventMonitor.h"
#include "event/PrintedTexts.h"
#include "flow/BigEndian.h"

#include <cstring>

namespace varno_nkt {
namespace early_revision {

namespace {
// Where each field lies in the early header.
enum {
    // Fields lie back to back: the 20-byte header ends at the request id, and the extra word takes
    // bytes 20 to 23 of the 24-byte one.
    OFFSET_VERSION = 0,
    OFFSET_CHAIN = 1,
    OFFSET_SEQUENCE_SERIES = 2,
    OFFSET_TRANSACTION_ID = 4,
    OFFSET_SEQUENCE_NO = 8,
    OFFSET_FIELD_COUNT = 12,
    OFFSET_CONTENT_LENGTH = 14,
    OFFSET_REQUEST_ID = 16,
    OFFSET_EXTRA_WORD = 20,
};
} // namespace

// A revision this framework does not know gives 0, which the constructor below turns into the
// 20-byte form.
int EarlyHeaderLength(int revision) {
    switch (revision) {
    case EARLY_REVISION_VIMBRA:
        return EARLY_SHORT_HLEN;
    case EARLY_REVISION_STOCK:
    case EARLY_REVISION_MD:
        return EARLY_LONG_HLEN;
    default:
        return 0;
    }
}

CEarlyFTDCPackage::CEarlyFTDCPackage(int headerLength)
    : CFieldSet(0),
      m_nHeaderLength(headerLength == EARLY_LONG_HLEN ? EARLY_LONG_HLEN : EARLY_SHORT_HLEN) {
    memset(&m_header, 0, sizeof m_header);
    m_header.Chain = 'L';
}

CEarlyFTDCPackage::~CEarlyFTDCPackage() {}

int CEarlyFTDCPackage::ValidPackage() {
    m_nValidHeaderLength = 0;
    const int length = Length();
    // The window must hold at least a whole header before any field is read from m_pHead.
    if (length < m_nHeaderLength) {
        return -1;
    }
    const char* h = m_pHead;
    m_header.Version = static_cast<uint8_t>(h[OFFSET_VERSION]);
    m_header.Chain = h[OFFSET_CHAIN];
    m_header.SequenceSeries = LoadBigEndian<uint16_t>(h + OFFSET_SEQUENCE_SERIES);
    m_header.TransactionId = LoadBigEndian<uint32_t>(h + OFFSET_TRANSACTION_ID);
    m_header.SequenceNo = LoadBigEndian<uint32_t>(h + OFFSET_SEQUENCE_NO);
    m_header.FieldCount = LoadBigEndian<uint16_t>(h + OFFSET_FIELD_COUNT);
    m_header.ContentLength = LoadBigEndian<uint16_t>(h + OFFSET_CONTENT_LENGTH);
    m_header.RequestId = LoadBigEndian<uint32_t>(h + OFFSET_REQUEST_ID);
    // A 20-byte header has no extra word; it is decoded as 0.
    m_header.ExtraWord =
        m_nHeaderLength == EARLY_LONG_HLEN ? LoadBigEndian<uint32_t>(h + OFFSET_EXTRA_WORD) : 0;
    // Exactly what follows the header: a longer declaration would read past the window, a
    // shorter one would leave bytes nobody accounts for.
    if (m_header.ContentLength != length - m_nHeaderLength) {
        CEventMonitor::Instance().Report(LOG_INFO, text::kFtdcEventName, text::kEarlyLengthReport,
                                         m_header.TransactionId, length - m_nHeaderLength,
                                         static_cast<int>(m_header.ContentLength));
        return -2;
    }
    // The header is popped only once the length checks pass, so a rejected package keeps its
    // window unchanged.
    Pop(m_nHeaderLength);
    // In the example above, 40 + 20 = 60, which is the whole window.
    return m_header.ContentLength + m_nHeaderLength;
}

int CEarlyFTDCPackage::MakePackage() {
    const int length = Length();
    // Checked before the header is pushed: ContentLength covers only the records, so 65536 bytes
    // of records give -1.
    if (length > UINT16_MAX) {
        return -1;
    }
    int count = 0;
    // Counted before Push, so the walk sees only records and not the new header.
    for (CFieldIterator it(m_pHead, m_pTail, false); it.GetCurrent() != nullptr; it.Next()) {
        count++;
    }
    char* h = Push(m_nHeaderLength);
    if (h == nullptr) {
        return -1;
    }
    // Both values are also kept in m_header, so GetEarlyHeader matches what was written.
    m_header.ContentLength = static_cast<uint16_t>(length);
    m_header.FieldCount = static_cast<uint16_t>(count);
    h[OFFSET_VERSION] = static_cast<char>(m_header.Version);
    h[OFFSET_CHAIN] = m_header.Chain;
    StoreBigEndian<uint16_t>(h + OFFSET_SEQUENCE_SERIES, m_header.SequenceSeries);
    StoreBigEndian<uint32_t>(h + OFFSET_TRANSACTION_ID, m_header.TransactionId);
    StoreBigEndian<uint32_t>(h + OFFSET_SEQUENCE_NO, m_header.SequenceNo);
    StoreBigEndian<uint16_t>(h + OFFSET_FIELD_COUNT, m_header.FieldCount);
    StoreBigEndian<uint16_t>(h + OFFSET_CONTENT_LENGTH, m_header.ContentLength);
    StoreBigEndian<uint32_t>(h + OFFSET_REQUEST_ID, m_header.RequestId);
    if (m_nHeaderLength == EARLY_LONG_HLEN) {
        StoreBigEndian<uint32_t>(h + OFFSET_EXTRA_WORD, m_header.ExtraWord);
    }
    return 0;
}

} // namespace early_revision
} // namespace varno_nkt
