// The network factory of the "tcp" channel word.
#pragma once

#include "network/NetworkFactory.h"

namespace varno_nkt {

class CTcpNetworkFactory : public CNetworkFactory {
public:
    // Creates the process's one tcp factory and puts it at the head of the chain; load time only.
    static void RegisterStatic();

    CServerBase* CreateServer(CServiceName* serviceName) override;
    CClientBase* CreateClient(CServiceName* serviceName) override;
};

} // namespace varno_nkt
