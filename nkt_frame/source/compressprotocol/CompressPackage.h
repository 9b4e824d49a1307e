// The package of the compression layer: a two-byte header (upper layer's active id, method) in
// front of the upper layer's package, which fills the rest of the XMP frame's content.
#pragma once

#include "flow/Package.h"

namespace varno_nkt {

enum {
    COMPRESS_HEADER_LENGTH = 2,
    COMPRESS_METHOD_NONE = 0,
    COMPRESS_METHOD_ZERO_RUN = 3,
};

class CCompressPackage : public CPackage {
public:
    CCompressPackage();
    ~CCompressPackage() override;

    // Header byte 0; 0 while there is no header.
    int GetActiveID() override;
    // The whole window is one package: -1 below two bytes, else its length.
    int ValidPackage() override;

    // Header byte 1; 0 while there is no header.
    int GetMethod() const;
    // Records the two bytes at head as the header (after a push in front of the content).
    void SetHeaderAddress(char* header) { m_pHeader = header; }
    char* GetHeader() const { return m_pHeader; }

private:
    char* m_pHeader;
};

} // namespace varno_nkt
