// The network factory of the "multi" channel word.
#pragma once

#include "network/NetworkFactory.h"

namespace varno_nkt {

class CMultiNetworkFactory : public CNetworkFactory {
public:
    // Creates the process's one multi factory and puts it at the head of the chain; load time
    // only.
    static void RegisterStatic();

    CServerBase* CreateServer(CServiceName* serviceName) override;
    CClientBase* CreateClient(CServiceName* serviceName) override;
};

} // namespace varno_nkt
