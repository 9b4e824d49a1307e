/*
 * Frames XMP packages. ValidPackage checks a received window for one complete frame, cuts the
 * window to that frame and records where its header and first extended-header entry lie. For
 * sending, PushExtHeader and then PushHeader put the entry and the header in front of the content,
 * and MakePackage writes the extended and content lengths into the header. The getters read the
 * type and the first entry through the pointers these calls set.
 */
#include "xmpprotocol/XMPPackage.h"

#include <cstring>

namespace varno_nkt {

namespace {
int ReadU16(const char* p) {
    // This reads big-endian, so the bytes 0x01 0x02 give 258.
    return (static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]);
}
} // namespace

CXMPPackage::CXMPPackage() : m_pHeader(nullptr), m_pExtHeader(nullptr) {}

CXMPPackage::~CXMPPackage() = default;

int CXMPPackage::GetActiveID() {
    return m_pHeader != nullptr ? static_cast<uint8_t>(m_pHeader[0]) : 0;
}

int CXMPPackage::ValidPackage() {
    m_pHeader = nullptr;
    m_pExtHeader = nullptr;
    int present = Length();
    if (present < HEADER_SIZE) {
        return -1;
    }
    const char* head = Address();
    int content = ReadU16(head + 2);
    if (content > MAX_CONTENT_LENGTH) {
        return ERROR_CONTENT_TOO_LONG;
    }
    int ext = static_cast<uint8_t>(head[1]);
    // An E of 1 cannot hold the two-byte entry header, and 127 is the largest E allowed.
    if (ext == 1 || ext > MAX_EXT_HEADER_LENGTH) {
        return ERROR_BAD_EXT_HEADER;
    }
    // For example, E=6 and N=10 give 4+6+10=20 bytes; with fewer bytes present, -1 asks for more.
    int total = HEADER_SIZE + ext + content;
    if (present < total) {
        return -1;
    }
    // The entry that is read must lie inside E, or its data would be read from the content or
    // past the frame.
    if (ext != 0 && EXT_ENTRY_HEADER_SIZE + static_cast<uint8_t>(head[HEADER_SIZE + 1]) > ext) {
        // Byte 5 is the entry's L: with E=6, L up to 4 passes, while L=5 would need 7 bytes.
        return ERROR_BAD_EXT_HEADER;
    }
    Truncate(total);
    m_pHeader = m_pHead;
    m_pExtHeader = ext != 0 ? m_pHead + HEADER_SIZE : nullptr;
    m_nValidHeaderLength = HEADER_SIZE + ext;
    return total;
}

int CXMPPackage::MakePackage() {
    // The header must be the frame's first byte, so it has to be pushed last, after any extended
    // entry.
    if (m_pHeader == nullptr || m_pHeader != m_pHead) {
        return -1;
    }
    int ext = 0;
    if (m_pExtHeader != nullptr && m_pExtHeader[0] != 0) {
        // E covers only the single pushed entry, so L=4 gives E=6. A tag of 0 counts as no entry
        // and leaves E at 0.
        ext = static_cast<uint8_t>(m_pExtHeader[1]) + EXT_ENTRY_HEADER_SIZE;
    }
    int content = Length() - HEADER_SIZE - ext;
    // The peer drops the link on a frame it cannot read: such a frame is never sent.
    if (content < 0 || content > MAX_CONTENT_LENGTH || ext > MAX_EXT_HEADER_LENGTH) {
        return -1;
    }
    m_pHeader[1] = static_cast<char>(ext);
    m_pHeader[2] = static_cast<char>(content >> 8);
    m_pHeader[3] = static_cast<char>(content & 0xFF);
    return 0;
}

char* CXMPPackage::PushHeader(uint8_t type) {
    char* header = Push(HEADER_SIZE);
    if (header == nullptr) {
        return nullptr;
    }
    memset(header, 0, HEADER_SIZE);
    header[0] = static_cast<char>(type);
    m_pHeader = header;
    return header;
}

char* CXMPPackage::PushExtHeader(uint8_t tag, uint8_t length, const void* data) {
    if (length > MAX_EXT_DATA_LENGTH || (length > 0 && data == nullptr)) {
        return nullptr;
    }
    char* entry = Push(EXT_ENTRY_HEADER_SIZE + length);
    if (entry == nullptr) {
        return nullptr;
    }
    entry[0] = static_cast<char>(tag);
    entry[1] = static_cast<char>(length);
    if (length > 0) {
        memcpy(entry + EXT_ENTRY_HEADER_SIZE, data, length);
    }
    m_pExtHeader = entry;
    return entry;
}

void CXMPPackage::ClearHeaders() {
    m_pHeader = nullptr;
    m_pExtHeader = nullptr;
}

uint8_t CXMPPackage::GetExtTag() const {
    return m_pExtHeader != nullptr ? static_cast<uint8_t>(m_pExtHeader[0]) : 0;
}

uint8_t CXMPPackage::GetExtLength() const {
    return m_pExtHeader != nullptr ? static_cast<uint8_t>(m_pExtHeader[1]) : 0;
}

const char* CXMPPackage::GetExtData() const {
    return m_pExtHeader != nullptr ? m_pExtHeader + EXT_ENTRY_HEADER_SIZE : nullptr;
}

} // namespace varno_nkt
