/*
 * Wraps a datagram socket as a channel that sends each write as one datagram to a fixed
 * destination. It reads one datagram at a time and records its sender for GetRemoteName,
 * GetRemotePort and GetRemoteIP. The constructor makes the socket non-blocking. If that fails, the
 * channel marks itself blocking, and every read and write then returns -1. OpenSocket creates and
 * binds the sockets that clients and servers hand to the channel.
 */
#include "udpnetwork/UdpChannel.h"

#include "network/ChannelFault.h"
#include "network/ChannelSocket.h"

#include <sys/socket.h>

#include <cerrno>

namespace varno_nkt {

CUdpChannel::CUdpChannel(int socket, uint32_t address, uint16_t port)
    : CUdpChannel(socket, address, port, "Can not set FIONBIO\n", LOG_WARNING) {}

CUdpChannel::CUdpChannel(int socket, uint32_t address, uint16_t port,
                         const char* nonBlockingFault, int sendFaultLevel)
    : CChannel(CHANNEL_DATAGRAM, socket),
      m_socket(socket),
      m_sendFaultLevel(sendFaultLevel),
      m_destAddress(address),
      m_destPort(port) {
    // The buffer stays empty until GetRemoteName formats the last sender into it.
    m_senderText[0] = '\0';
    if (SetNonBlockingRetried(m_socket) != 0) {
        // A blocking socket would stall its reactor: the channel fails its first read instead.
        NKT_CHANNEL_ERROR(nonBlockingFault);
        m_blocking = true;
    }
}

CUdpChannel::~CUdpChannel() {
    Disconnect();
    CloseSocket();
}

int CUdpChannel::OpenSocket(int port, bool shareAddress, int* error) {
    int s = SocketCreate(SOCK_DGRAM);
    if (s == INVALID_SOCKET_FD) {
        // Taken before the report, which may change errno.
        if (error != nullptr) {
            *error = errno;
        }
        NKT_CHANNEL_ERROR("udp bind fail");
        return INVALID_SOCKET_FD;
    }
    if (shareAddress) {
        SocketSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    }
    SocketSetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1);
    // Port 0 is refused, so the socket always has a known port the peer can send to. An
    // out-of-range port reports EINVAL, because no system call failed to set errno.
    if (port < 1 || port > 65535 || SocketBind(s, 0, static_cast<uint16_t>(port)) != 0) {
        if (error != nullptr) {
            *error = port < 1 || port > 65535 ? EINVAL : errno;
        }
        NKT_CHANNEL_ERROR("udp bind fail");
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    return s;
}

const char* CUdpChannel::GetRemoteName() {
    FormatIPv4(m_senderAddress, m_senderText, sizeof m_senderText);
    return m_senderText;
}

int CUdpChannel::ReadImp(int length, char* buffer) {
    if (m_blocking) {
        return -1;
    }
    if (length <= 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t address = 0;
    uint16_t port = 0;
    int n = SocketRecvDatagram(m_socket, buffer, length, &address, &port);
    if (n < 0) {
        int err = GetLastSocketError();
        // Nothing pending, or an interrupted call, reads as 0 bytes rather than a failure; any
        // other error gives -1.
        return err == SOCKET_ERROR_WOULD_BLOCK || err == SOCKET_ERROR_INTERRUPTED ||
                       err == SOCKET_ERROR_NONE
                   ? 0
                   : -1;
    }
    // The sender is recorded before the size check, so even a dropped datagram updates the remote
    // name and port.
    m_senderAddress = address;
    m_senderPort = port;
    // An empty datagram is no close (datagrams have none), and a cut one would be handed up as
    // a damaged package: both are dropped.
    if (n == 0 || n > length) {
        return 0;
    }
    return n;
}

int CUdpChannel::WriteImp(int length, const char* data) {
    if (m_blocking) {
        return -1;
    }
    if (length <= 0 || data == nullptr) {
        return 0;
    }
    // ChannelSendResult turns the send's return into the channel's result and reports failures at
    // m_sendFaultLevel, which is LOG_WARNING through the public constructor.
    return ChannelSendResult(SocketSendTo(m_socket, data, length, m_destAddress, m_destPort),
                             m_sendFaultLevel);
}

bool CUdpChannel::DisconnectImp() {
    CloseSocket();
    return false;
}

void CUdpChannel::CloseSocket() {
    CloseChannelSocket(m_socket);
}

} // namespace varno_nkt
