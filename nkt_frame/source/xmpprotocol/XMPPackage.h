// One XMP frame: a 4-byte header (type, extended-header length E, content length N big-endian),
// E bytes of extended header of which the first entry (tag, length L, data) is read, N content.
#pragma once

#include "flow/Package.h"

#include <cstdint>

namespace varno_nkt {

class CXMPPackage : public CPackage {
public:
    enum {
        HEADER_SIZE = 4,
        MAX_CONTENT_LENGTH = 4096,
        MAX_EXT_HEADER_LENGTH = 127,
        EXT_ENTRY_HEADER_SIZE = 2,
        MAX_EXT_DATA_LENGTH = MAX_EXT_HEADER_LENGTH - EXT_ENTRY_HEADER_SIZE,
    };
    // Results of ValidPackage besides a frame length and -1 (more bytes needed).
    enum { ERROR_CONTENT_TOO_LONG = -2, ERROR_BAD_EXT_HEADER = -3 };

    CXMPPackage();
    ~CXMPPackage() override;

    // The type byte: the active id of the upper layer the content belongs to; 0 for control.
    int GetActiveID() override;
    // Cuts the window to the first frame and returns its length.
    int ValidPackage() override;
    // Fills E and N of a frame being sent; -1 when the content cannot be framed.
    int MakePackage() override;

    // Puts a zeroed header of this type in front; null when there is no room.
    char* PushHeader(uint8_t type);
    // Puts one extended-header entry in front; null when there is no room or L is too long.
    char* PushExtHeader(uint8_t tag, uint8_t length, const void* data);
    // Forgets the headers, before the package is shared onto another frame.
    void ClearHeaders();

    bool HasExtHeader() const { return m_pExtHeader != nullptr; }
    uint8_t GetExtTag() const;
    uint8_t GetExtLength() const;
    const char* GetExtData() const;

private:
    char* m_pHeader;
    char* m_pExtHeader;
};

} // namespace varno_nkt
