/*
 * Reads the compression header through a pointer that ValidPackage or SetHeaderAddress sets;
 * ValidPackage takes the whole window as one package once two bytes are there.
 */
#include "compressprotocol/CompressPackage.h"

namespace varno_nkt {

CCompressPackage::CCompressPackage() : m_pHeader(nullptr) {}

CCompressPackage::~CCompressPackage() = default;

int CCompressPackage::GetActiveID() {
    // Read unsigned, so ids run 0..255.
    return m_pHeader == nullptr ? 0 : static_cast<unsigned char>(m_pHeader[0]);
}

int CCompressPackage::GetMethod() const {
    return m_pHeader == nullptr ? 0 : static_cast<unsigned char>(m_pHeader[1]);
}

int CCompressPackage::ValidPackage() {
    if (Length() < COMPRESS_HEADER_LENGTH) {
        m_pHeader = nullptr;
        return -1;
    }
    m_pHeader = Address();
    m_nValidHeaderLength = COMPRESS_HEADER_LENGTH;
    return Length();
}

} // namespace varno_nkt
