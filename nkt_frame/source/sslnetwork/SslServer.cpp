/*
 * A TCP server whose listening socket and each accepted socket are made non-blocking. Each
 * accepted socket then runs the blocking server handshake of CSslHandshake::Run, which yields a
 * TLS channel or null.
 */
#include "sslnetwork/SslServer.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/ChannelSocket.h"
#include "platform/Socket.h"
#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslHandshake.h"

namespace varno_nkt {

CSslServer::CSslServer(CServiceName* serviceName, SSL_CTX* context)
    : CTcpServer(serviceName), m_context(context) {
    if (GetId() >= 0 && SetNonBlockingRetried(GetId()) != 0) {
        NKT_RUNTIME_ERROR(text::kSslListenerNonBlockingFailed);
        // A listener that stays blocking is closed, so GetId reports that it could not be opened.
        CloseListener();
    }
}

CChannel* CSslServer::CreateChannel(int socket) {
    // The handshake's waits rely on it.
    if (SetNonBlockingRetried(socket) != 0) {
        NKT_RUNTIME_ERROR(text::kSslAcceptedNonBlockingFailed);
        SocketClose(socket);
        return nullptr;
    }
    // The handshake's error text is collected but not used here.
    const char* error = nullptr;
    return CSslHandshake::Run(CSslHandshake::SERVER, m_context, socket, &error);
}

} // namespace varno_nkt
