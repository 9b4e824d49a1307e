// The packages of the early FTDC revisions: a 20-byte header, or those 20 bytes and one extra
// word, in front of the field records. Kept only to talk to peers that still speak them.
#pragma once

#include "flow/FieldSet.h"

#include <cstdint>

// Which early revision this build speaks (1: 20-byte, 2: 24-byte, 3: 24-byte market data), and the
// version byte it writes into early headers.
#ifndef NKT_FTDC_EARLY_REVISION
#define NKT_FTDC_EARLY_REVISION 1
#endif
#ifndef NKT_FTDC_LEGACY_VERSION
#define NKT_FTDC_LEGACY_VERSION 1
#endif

namespace varno_nkt {
namespace early_revision {

enum {
    EARLY_REVISION_VIMBRA = 1, // 20 bytes
    EARLY_REVISION_STOCK = 2,  // 24 bytes, the extra word is the version-10 SessionID
    EARLY_REVISION_MD = 3,     // 24 bytes, the extra word is the version-10 revision word
    EARLY_SHORT_HLEN = 20,
    EARLY_LONG_HLEN = 24,
};

constexpr int kEarlyRevision = NKT_FTDC_EARLY_REVISION;
constexpr uint8_t kLegacyVersion = NKT_FTDC_LEGACY_VERSION;

// The header length of a revision; 0 for a revision this framework does not know.
int EarlyHeaderLength(int revision);

// An early header in host order.
struct TEarlyFTDCHeader {
    uint8_t Version;
    char Chain;
    uint16_t SequenceSeries;
    uint32_t TransactionId;
    uint32_t SequenceNo;
    uint16_t FieldCount;
    uint16_t ContentLength;
    uint32_t RequestId;
    uint32_t ExtraWord; // 24-byte revisions only
};

class CEarlyFTDCPackage : public CFieldSet {
public:
    // headerLength: EARLY_SHORT_HLEN or EARLY_LONG_HLEN.
    explicit CEarlyFTDCPackage(int headerLength);
    ~CEarlyFTDCPackage() override;

    // Decodes the header and pops it, leaving the records in the window: ContentLength + header
    // length; -1 when the window is shorter than a header; -2 when ContentLength is not exactly
    // what follows the header.
    int ValidPackage() override;
    // Counts the records, then pushes and writes the header: 0; -1 without room in front or with
    // more content than a 16-bit ContentLength can declare.
    int MakePackage() override;

    int GetHeaderLength() const { return m_nHeaderLength; }
    const TEarlyFTDCHeader& GetEarlyHeader() const { return m_header; }
    TEarlyFTDCHeader& EarlyHeader() { return m_header; }

private:
    int m_nHeaderLength;
    TEarlyFTDCHeader m_header;
};

namespace vimbra_revision {
class CFTDCPackage : public CEarlyFTDCPackage {
public:
    CFTDCPackage() : CEarlyFTDCPackage(EARLY_SHORT_HLEN) {}
};
} // namespace vimbra_revision

namespace stock_revision {
class CFTDCPackage : public CEarlyFTDCPackage {
public:
    CFTDCPackage() : CEarlyFTDCPackage(EARLY_LONG_HLEN) {}
};
} // namespace stock_revision

// Shares the 24-byte form with the stock revision; only the meaning of the extra word differs.
namespace md_revision {
class CFTDCPackage : public CEarlyFTDCPackage {
public:
    CFTDCPackage() : CEarlyFTDCPackage(EARLY_LONG_HLEN) {}
};
} // namespace md_revision
} // namespace early_revision

} // namespace varno_nkt
