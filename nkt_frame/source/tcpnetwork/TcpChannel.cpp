/*
 * Wraps a connected socket as a stream channel. The constructor makes it non-blocking, turns on
 * TCP_NODELAY and caches the peer and local addresses as dotted text for the name getters. Reads
 * and writes go straight to the socket, with would-block returned as 0 and failure or close as -1.
 */
#include "tcpnetwork/TcpChannel.h"

#include "network/ChannelFault.h"
#include "network/ChannelSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace varno_nkt {

CTcpChannel::CTcpChannel(int socket) : CChannel(CHANNEL_STREAM, socket), m_socket(socket) {
    if (SetNonBlockingRetried(m_socket) != 0) {
        // A blocking socket would stall its reactor: the channel fails its first read instead.
        NKT_CHANNEL_ERROR("Can not set FIONBIO\n");
        // With m_blocking set, every read and write returns -1 and the availability checks return
        // false.
        m_blocking = true;
    }
    SocketSetIntOption(m_socket, IPPROTO_TCP, TCP_NODELAY, 1);
    // If the peer name cannot be read, both the address and the port are left as zero.
    if (SocketGetPeerName(m_socket, &m_peerAddress, &m_peerPort) != 0) {
        m_peerAddress = 0;
        m_peerPort = 0;
    }
    FormatIPv4(m_peerAddress, m_peerText, sizeof m_peerText);
    if (SocketGetLocalName(m_socket, &m_localAddress, nullptr) != 0) {
        m_localAddress = 0;
    }
    FormatIPv4(m_localAddress, m_localText, sizeof m_localText);
}

CTcpChannel::~CTcpChannel() {
    Disconnect();
    CloseSocket();
}

int CTcpChannel::ReadImp(int length, char* buffer) {
    // An empty read would look like the peer's close.
    if (m_blocking) {
        return -1;
    }
    if (length <= 0 || buffer == nullptr) {
        return 0;
    }
    // Positive means bytes read, 0 means nothing to read yet, and -1 means the peer closed or the
    // socket failed.
    int n = SocketRecv(m_socket, buffer, length);
    if (n > 0) {
        return n;
    }
    // A zero-byte receive is the peer's orderly close.
    if (n == 0) {
        return -1;
    }
    int err = GetLastSocketError();
    // Would-block, interrupted and no error at all are transient, so the caller should simply read
    // again later.
    if (err == SOCKET_ERROR_WOULD_BLOCK || err == SOCKET_ERROR_INTERRUPTED ||
        err == SOCKET_ERROR_NONE) {
        return 0;
    }
    return -1;
}

int CTcpChannel::WriteImp(int length, const char* data) {
    // An empty write would look like a failed one.
    if (m_blocking) {
        return -1;
    }
    if (length <= 0 || data == nullptr) {
        return 0;
    }
    return ChannelSendResult(SocketSend(m_socket, data, length), LOG_WARNING);
}

bool CTcpChannel::DisconnectImp() {
    CloseSocket();
    return false;
}

int CTcpChannel::ShutdownWriteImp() {
    // Half-closes the write side: 1 on success, -1 on failure, and reading stays open.
    return shutdown(m_socket, SHUT_WR) == 0 ? 1 : -1;
}

void CTcpChannel::CloseSocket() {
    CloseChannelSocket(m_socket);
}

} // namespace varno_nkt
