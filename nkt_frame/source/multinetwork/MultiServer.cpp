/*
 * Opens the server side of multicast once, in the constructor. A datagram socket is bound to the
 * service port, given the local interface for sending, and joined to the group. Accept hands that
 * socket over to a CMultiChannel exactly once, and m_handedOut then tells the destructor the
 * socket is no longer the server's to close.
 */
#include "multinetwork/MultiServer.h"

#include "event/PrintedTexts.h"
#include "multinetwork/MultiChannel.h"
#include "network/ChannelFault.h"
#include "platform/Socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace varno_nkt {

CMultiServer::CMultiServer(CServiceName* serviceName) : CServerBase(serviceName) {
    if (serviceName != nullptr) {
        m_name.reset(new CServiceName(serviceName->GetLocation(), false));
    }
    m_socket = Open();
}

CMultiServer::~CMultiServer() {
    // Once handed out, the socket is the channel's.
    if (!m_handedOut) {
        SocketClose(m_socket);
    }
}

int CMultiServer::Open() {
    if (m_name == nullptr || !m_name->IsValid()) {
        NKT_CHANNEL_ERROR("bind fail");
        return INVALID_SOCKET_FD;
    }
    int s = SocketCreate(SOCK_DGRAM);
    if (s == INVALID_SOCKET_FD) {
        NKT_CHANNEL_ERROR("bind fail");
        return INVALID_SOCKET_FD;
    }
    SocketSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    if (SocketSetIntOption(s, IPPROTO_IP, IP_MULTICAST_TTL, TTL) != 0) {
        NKT_CHANNEL_ERROR("set TTL failed");
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    int port = m_name->GetPort();
    // The server binds the service port itself: with port 5000 it receives on 5000, while clients
    // bind 5001.
    if (!CUdpChannel::IsPairPort(port) || SocketBind(s, 0, static_cast<uint16_t>(port)) != 0) {
        NKT_CHANNEL_ERROR("bind fail");
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    if (!m_address.Resolve(m_name->GetHost())) {
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    // Unlike the client, a server whose outgoing interface cannot be set fails to open.
    if (!m_address.SetOutgoingInterface(s)) {
        NKT_CHANNEL_ERROR("setsockopt error,join IP_MULTICAST_IF failed");
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    PrintLine(text::kMultiGroupLine, Printable(m_address.GetGroupText()).c_str());
    if (!m_address.Join(s)) {
        NKT_CHANNEL_ERROR("setsockopt error,join multicast failed");
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    return s;
}

CChannel* CMultiServer::Accept() {
    if (m_handedOut || m_socket == INVALID_SOCKET_FD) {
        return nullptr;
    }
    // Marked and cleared before the channel is made, so a second call gives null and the
    // destructor leaves the socket alone.
    m_handedOut = true;
    int s = m_socket;
    m_socket = INVALID_SOCKET_FD;
    CMultiChannel* channel = new CMultiChannel(s, m_address.GetGroupAddress(),
                                               static_cast<uint16_t>(m_name->GetPort() + 1));
    channel->SetNames(m_address.GetGroupText(), m_address.GetLocalText());
    return channel;
}

} // namespace varno_nkt
