#include "sslnetwork/SslServer.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "platform/Socket.h"
#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslHandshake.h"

namespace varno_nkt {

namespace {

// Non-blocking mode, retried while the call is interrupted.
bool SetNonBlocking(int socket) {
    while (SocketSetNonBlocking(socket, true) != 0) {
        if (GetLastSocketError() != SOCKET_ERROR_INTERRUPTED) {
            return false;
        }
    }
    return true;
}

} // namespace

CSslServer::CSslServer(CServiceName* serviceName, SSL_CTX* context)
    : CTcpServer(serviceName), m_context(context) {
    if (GetId() >= 0 && !SetNonBlocking(GetId())) {
        NKT_RUNTIME_ERROR(text::kSslListenerNonBlockingFailed);
        CloseListener();
    }
}

CChannel* CSslServer::CreateChannel(int socket) {
    // The handshake's waits rely on it.
    if (!SetNonBlocking(socket)) {
        NKT_RUNTIME_ERROR(text::kSslAcceptedNonBlockingFailed);
        SocketClose(socket);
        return nullptr;
    }
    const char* error = nullptr;
    return CSslHandshake::Run(CSslHandshake::SERVER, m_context, socket, &error);
}

} // namespace varno_nkt
