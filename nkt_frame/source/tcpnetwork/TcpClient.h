// The connecting side of TCP: one non-blocking connect, given at most five seconds.
#pragma once

#include "network/ClientBase.h"
#include "network/ConnectAttempt.h"

namespace varno_nkt {

class CTcpClient : public CClientBase {
public:
    enum { CONNECT_TIMEOUT_MS = CConnectAttempt::TIMEOUT_MS };

    // Waits for the attempt of Begin for at most its bound. Prints nothing when the peer cannot
    // be reached, but leaves the reason in GetFailure; a port outside 1-65535 prints its fault.
    CChannel* Connect(CServiceName* serviceName) override;
    CConnectAttempt* Begin(CServiceName* serviceName) override;
};

} // namespace varno_nkt
