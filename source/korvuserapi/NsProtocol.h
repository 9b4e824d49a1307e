// The name-server layer: cuts the bytes of a name-server connection into replies.
#pragma once

#include "channelprotocol/Protocol.h"

namespace varno_nkt {

class CNsProtocol : public CProtocol {
public:
    explicit CNsProtocol(CReactor* reactor);
};

} // namespace varno_nkt
