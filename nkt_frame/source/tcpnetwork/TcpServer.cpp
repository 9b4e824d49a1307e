/*
 * Opens a listening TCP socket in the constructor and turns each accepted socket into a TCP
 * channel. Open binds to the service name's dotted IPv4 host and port, then makes the socket
 * non-blocking and starts listening. For port 0 it writes the system's chosen port back into the
 * name. Any failure closes the socket and leaves m_socket invalid, so GetId stays negative and
 * Accept returns null.
 */
#include "tcpnetwork/TcpServer.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/ChannelFault.h"
#include "network/ServiceName.h"
#include "platform/Socket.h"
#include "tcpnetwork/TcpChannel.h"

#include <sys/socket.h>

namespace varno_nkt {

CTcpServer::CTcpServer(CServiceName* serviceName, int backlog)
    : CServerBase(serviceName), m_socket(INVALID_SOCKET_FD) {
    Open(backlog);
}

CTcpServer::~CTcpServer() { SocketClose(m_socket); }

void CTcpServer::CloseListener() {
    SocketClose(m_socket);
    m_socket = INVALID_SOCKET_FD;
}

void CTcpServer::Open(int backlog) {
    CServiceName* name = GetServiceName();
    // Only the named host is bound, never every interface; port 0 leaves the choice to the system.
    uint32_t address = 0;
    // A name that fails this test is reported as a bind failure, at the bind step after the socket
    // is created.
    bool bindable = name != nullptr && name->IsValid() &&
                    ParseDottedIPv4(name->GetHost(), &address) && name->GetPort() >= 0 &&
                    name->GetPort() <= 65535;
    int s = SocketCreate(SOCK_STREAM);
    if (s == INVALID_SOCKET_FD) {
        NKT_CHANNEL_ERROR("Can not create socket for tcp CServer");
        return;
    }
    SocketSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    if (!bindable || SocketBind(s, address, static_cast<uint16_t>(name->GetPort())) != 0) {
        NKT_CHANNEL_ERROR("Can not bind port for tcp CServer");
        SocketClose(s);
        return;
    }
    while (SocketSetNonBlocking(s, true) != 0) {
        if (GetLastSocketError() != SOCKET_ERROR_INTERRUPTED) {
            NKT_CHANNEL_ERROR("Can not set FIONBIO for socket");
            SocketClose(s);
            return;
        }
    }
    if (SocketListen(s, backlog) != 0) {
        NKT_CHANNEL_ERROR("Server can not listen");
        SocketClose(s);
        return;
    }
    // name is non-null here, because bindable required it before the bind could succeed.
    if (name->GetPort() == 0) {
        uint16_t chosen = 0;
        if (SocketGetLocalName(s, nullptr, &chosen) != 0) {
            // Nobody could reach a listener whose port is unknown.
            NKT_RUNTIME_ERROR(text::kGetSockNameFailed);
            SocketClose(s);
            return;
        }
        name->SetPort(chosen);
    }
    // The socket is stored only after every step has succeeded, so GetId never shows a half-set-up
    // socket.
    m_socket = s;
}

CChannel* CTcpServer::Accept() {
    if (m_socket == INVALID_SOCKET_FD) {
        return nullptr;
    }
    // The listener is non-blocking, so with no connection pending this fails at once and Accept
    // yields null instead of waiting.
    int s = SocketAccept(m_socket, nullptr, nullptr);
    if (s == INVALID_SOCKET_FD) {
        return nullptr;
    }
    return CreateChannel(s);
}

CChannel* CTcpServer::CreateChannel(int socket) { return new CTcpChannel(socket); }

} // namespace varno_nkt
