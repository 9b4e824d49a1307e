#include "sslnetwork/SslClient.h"

#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslHandshake.h"

namespace varno_nkt {

CChannel* CSslClient::Connect(CServiceName* serviceName) {
    if (!m_usable) {
        SetLastError(CSslHandshake::CLIENT.failed);
        SetFailure(nullptr, std::string());
        return nullptr;
    }
    return CTcpClient::Connect(serviceName);
}

CChannel* CSslClient::CreateChannel(int socket) {
    const char* error = nullptr;
    TConnectFailure failure;
    CSslChannel* channel =
        CSslHandshake::Run(CSslHandshake::CLIENT, m_context, socket, &error, &failure);
    SetLastError(error);
    SetFailure(channel != nullptr ? TConnectFailure() : failure);
    return channel;
}

} // namespace varno_nkt
