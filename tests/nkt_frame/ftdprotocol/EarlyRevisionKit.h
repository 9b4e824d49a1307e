// Hand-written packages of the early FTDC revisions and their version-10 counterparts, and a
// received package over given bytes, for the early-revision tests.
#pragma once

#include "ftdprotocol/FTDCPackage.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"

#include <string>

namespace korv_test {

// Two field records: 0x3001 "ABCD" and 0x3002 of two bytes.
inline std::string TwoRecords() {
    return Bytes({0x30, 0x01, 0x00, 0x04, 'A', 'B', 'C', 'D', 0x30, 0x02, 0x00, 0x02, 0x00, 0x7F});
}

// Version 1, chain 'L', series 1, TID 0x5019, number 7, two records, request id 3.
inline std::string Early20() {
    return Bytes({0x01, 'L',  0x00, 0x01, 0x00, 0x00, 0x50, 0x19, 0x00, 0x00,
                  0x00, 0x07, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x03}) +
           TwoRecords();
}

// The same in the 24-byte form, extra word 0xCAFEF00D.
inline std::string Early24() {
    return Bytes({0x01, 'L',  0x00, 0x01, 0x00, 0x00, 0x50, 0x19, 0x00, 0x00, 0x00, 0x07,
                  0x00, 0x02, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x03, 0xCA, 0xFE, 0xF0, 0x0D}) +
           TwoRecords();
}

// Early20 in version 10: Type 'E', HeaderLength 32, SessionID and revision word as given.
inline std::string Converted(uint32_t sessionId = 0, uint32_t revisionWord = 0) {
    std::string h = Bytes({0x0A, 'E',  0x20, 'L',  0x00, 0x0E, 0x00, 0x01, 0x00, 0x00,
                           0x50, 0x19, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03});
    h.resize(32, '\0');
    for (int k = 0; k < 4; ++k) {
        h[20 + k] = static_cast<char>(sessionId >> (24 - 8 * k));
        h[24 + k] = static_cast<char>(revisionWord >> (24 - 8 * k));
    }
    return h + TwoRecords();
}

inline std::string WindowOf(const varno_nkt::CPackage& package) {
    return std::string(package.Address(), static_cast<size_t>(package.Length()));
}

// A received package whose window holds exactly the given bytes, behind a header reserve.
class CReceivedPackage : public varno_nkt::CFTDCPackage {
public:
    explicit CReceivedPackage(const std::string& bytes, int reserve = 0) {
        ConstructAllocate(static_cast<int>(bytes.size()), reserve);
        OpenBody();
        Truncate(0);
        AppendData(bytes.data(), static_cast<int>(bytes.size()));
    }
    // The early branch as a build of another revision would take it.
    int ValidAsRevision(int earlyRevision) { return ValidEarlyPackage(earlyRevision); }
    const char* WorkArea() const { return m_WorkArea; }
};

} // namespace korv_test
