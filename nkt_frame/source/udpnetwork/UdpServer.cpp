#include "udpnetwork/UdpServer.h"

#include "network/ChannelFault.h"
#include "platform/Socket.h"
#include "udpnetwork/UdpChannel.h"

namespace varno_nkt {

CUdpServer::CUdpServer(CServiceName* serviceName) : CServerBase(serviceName) {
    if (serviceName != nullptr) {
        m_name.reset(new CServiceName(serviceName->GetLocation(), false));
    }
    // The host names the peer, which the channel sends to: it must be an address, never a text
    // that would turn into the broadcast address.
    if (m_name == nullptr || !m_name->IsValid() ||
        !ParseDottedIPv4(m_name->GetHost(), &m_peerAddress) ||
        !CUdpChannel::IsPairPort(m_name->GetPort())) {
        NKT_CHANNEL_ERROR("udp bind fail");
        return;
    }
    m_socket = CUdpChannel::OpenSocket(m_name->GetPort(), true);
}

CUdpServer::~CUdpServer() {
    // Once handed out, the socket is the channel's.
    if (!m_handedOut) {
        SocketClose(m_socket);
    }
}

CChannel* CUdpServer::Accept() {
    if (m_handedOut || m_socket == INVALID_SOCKET_FD) {
        return nullptr;
    }
    m_handedOut = true;
    int s = m_socket;
    m_socket = INVALID_SOCKET_FD;
    return new CUdpChannel(s, m_peerAddress, static_cast<uint16_t>(m_name->GetPort() + 1));
}

} // namespace varno_nkt
