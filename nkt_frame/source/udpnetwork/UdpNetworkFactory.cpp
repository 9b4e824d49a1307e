#include "udpnetwork/UdpNetworkFactory.h"

#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpServer.h"

namespace varno_nkt {

namespace {
constexpr char kWord[] = "udp";
}

void CUdpNetworkFactory::RegisterStatic() {
    // Never destroyed: the connect thread may outlive static destruction.
    static CUdpNetworkFactory* factory = new CUdpNetworkFactory;
    factory->Register();
}

CServerBase* CUdpNetworkFactory::CreateServer(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateServer(serviceName);
    }
    CUdpServer* server = new CUdpServer(serviceName);
    // A server that could not open its socket is of no use to anyone.
    if (!server->IsOpen()) {
        delete server;
        return nullptr;
    }
    return server;
}

CClientBase* CUdpNetworkFactory::CreateClient(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateClient(serviceName);
    }
    return new CUdpClient;
}

} // namespace varno_nkt
