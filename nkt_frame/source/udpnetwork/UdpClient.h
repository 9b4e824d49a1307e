// The connecting side of UDP: sends to the service name's port and receives on the next one up,
// from the front only.
#pragma once

#include "network/ClientBase.h"

namespace varno_nkt {

class CUdpClient : public CClientBase {
public:
    // Null when the host is not dotted decimal, the ports are unusable or the socket cannot be
    // bound, with the failure to tell the user; the socket is connected to the front, so a
    // stranger's datagrams never arrive.
    CChannel* Connect(CServiceName* serviceName) override;
};

} // namespace varno_nkt
