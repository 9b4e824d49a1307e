// The connecting side of multicast: joins the group of "prefix@group" on the local interface the
// prefix names, sends to the service name's port and receives on the next one up.
#pragma once

#include "network/ClientBase.h"

namespace varno_nkt {

class CMultiClient : public CClientBase {
public:
    enum { TTL = 255 };

    // Prints the multicast address lines; null (socket closed) after any fault.
    CChannel* Connect(CServiceName* serviceName) override;
};

} // namespace varno_nkt
