#include "multinetwork/MultiNetworkFactory.h"

#include "multinetwork/MultiClient.h"
#include "multinetwork/MultiServer.h"

namespace varno_nkt {

namespace {
constexpr char kWord[] = "multi";
}

void CMultiNetworkFactory::RegisterStatic() {
    // Never destroyed: the connect thread may outlive static destruction.
    static CMultiNetworkFactory* factory = new CMultiNetworkFactory;
    factory->Register();
}

CServerBase* CMultiNetworkFactory::CreateServer(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateServer(serviceName);
    }
    CMultiServer* server = new CMultiServer(serviceName);
    // A server that could not open its socket is of no use to anyone.
    if (!server->IsOpen()) {
        delete server;
        return nullptr;
    }
    return server;
}

CClientBase* CMultiNetworkFactory::CreateClient(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateClient(serviceName);
    }
    return new CMultiClient;
}

} // namespace varno_nkt
