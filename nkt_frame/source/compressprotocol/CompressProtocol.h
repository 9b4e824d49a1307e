// The compression layer: names the upper layer and the method in a two-byte header, sends
// packages uncompressed unless its method table says otherwise, and expands zero-run packages.
#pragma once

#include "channelprotocol/Protocol.h"
#include "compressprotocol/CompressPackage.h"

#include <vector>

namespace varno_nkt {

class CCompressProtocol : public CProtocol {
public:
    enum { AREA_SIZE = 8192, AREA_RESERVE = 256 };

    explicit CCompressProtocol(CReactor* reactor);
    ~CCompressProtocol() override;

    // Puts the two header bytes in front of package. No room in front is an internal fault
    // and stops the process.
    static void SetHeader(CCompressPackage* package, int activeId, int method);
    // Packages of the upper layer with activeId are sent with method from now on.
    void AddMethod(int activeId, int method);

    int Push(CPackage* package, CProtocol* upper) override;
    int Pop(CPackage* package) override;

private:
    struct TMethod {
        unsigned char method;
        unsigned char activeId;
    };

    int MethodFor(int activeId) const;

    std::vector<TMethod> m_methods;
    CCompressPackage* m_pExpansionArea;
    CCompressPackage* m_pCompressionArea;
};

} // namespace varno_nkt
