// The connecting side of TCP: one non-blocking connect, waited for at most five seconds.
#pragma once

#include "network/ClientBase.h"

namespace varno_nkt {

class CTcpClient : public CClientBase {
public:
    enum { CONNECT_TIMEOUT_MS = 5000 };

    // Prints nothing when the peer cannot be reached, but leaves the reason in GetFailure; a port
    // outside 1-65535 prints its fault.
    CChannel* Connect(CServiceName* serviceName) override;
    // Takes ownership of a connected socket.
    virtual CChannel* CreateChannel(int socket);
};

} // namespace varno_nkt
