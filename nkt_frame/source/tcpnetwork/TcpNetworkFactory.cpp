#include "tcpnetwork/TcpNetworkFactory.h"

#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

namespace varno_nkt {

namespace {
constexpr char kWord[] = "tcp";
}

void CTcpNetworkFactory::RegisterStatic() {
    // Never destroyed: the connect thread may outlive static destruction.
    static CTcpNetworkFactory* factory = new CTcpNetworkFactory;
    factory->Register();
}

CServerBase* CTcpNetworkFactory::CreateServer(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateServer(serviceName);
    }
    CTcpServer* server = new CTcpServer(serviceName);
    // A server that could not open its socket is of no use to anyone.
    if (server->GetId() < 0) {
        delete server;
        return nullptr;
    }
    return server;
}

CClientBase* CTcpNetworkFactory::CreateClient(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateClient(serviceName);
    }
    return new CTcpClient;
}

} // namespace varno_nkt
