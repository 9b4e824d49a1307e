#include "tcpnetwork/TcpConnectStage.h"

#include "event/PrintedTexts.h"
#include "network/ChannelFault.h"
#include "platform/Socket.h"
#include "tcpnetwork/TcpChannel.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace varno_nkt {

namespace {

constexpr char kTimeout[] = "Can not connect to CServer due to timeout";
constexpr char kNotConnected[] = "Can not connect to CServer";

} // namespace

CTcpConnectStage::CTcpConnectStage(const CServiceName* serviceName)
    : m_name(serviceName != nullptr ? new CServiceName(*serviceName) : nullptr) {}

CTcpConnectStage::~CTcpConnectStage() {
    Close();
}

void CTcpConnectStage::Close() {
    if (m_socket != INVALID_SOCKET_FD) {
        SocketClose(m_socket);
        m_socket = INVALID_SOCKET_FD;
    }
}

CAttemptStage::EStep CTcpConnectStage::Begin(int /*socket*/) {
    // The client has told a port outside the range.
    if (m_name == nullptr || !m_name->IsValid() ||
        !CServiceName::IsPortInRange(m_name->GetPort())) {
        return Fail(kNotConnected, nullptr, std::string());
    }
    // Only dotted decimal is read, so a host name never turns into an address nobody meant.
    uint32_t address = 0;
    if (!ParseDottedIPv4(m_name->GetHost(), &address)) {
        return Fail(kNotConnected, text::kHostNotDottedLine, std::string());
    }
    int s = SocketCreate(SOCK_STREAM);
    if (s == INVALID_SOCKET_FD) {
        Fail(kNotConnected, text::kConnectFailedLine, SocketErrorText(errno));
        NKT_CHANNEL_ERROR("Can not create socket for tcp CClient");
        return FAILED;
    }
    m_socket = s;
    SocketSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    while (SocketSetNonBlocking(s, true) != 0) {
        int err = GetLastSocketError();
        if (err != SOCKET_ERROR_INTERRUPTED) {
            PrintLine(text::kTcpClientIoctlError, text::kTcpClientConnectName, err);
            NKT_CHANNEL_ERROR("Can not set FIONBIO for socket");
            Close();
            return Fail(kNotConnected, nullptr, std::string());
        }
    }
    if (SocketConnect(s, address, static_cast<uint16_t>(m_name->GetPort())) != 0) {
        // An interrupted start goes on in the background like one in progress.
        int err = GetLastSocketError();
        if (err != SOCKET_ERROR_WOULD_BLOCK && err != SOCKET_ERROR_INTERRUPTED) {
            Close();
            return Fail(kNotConnected, text::kConnectFailedLine, SocketErrorText(err));
        }
    }
    return Step();
}

CAttemptStage::EStep CTcpConnectStage::Step() {
    if (m_socket == INVALID_SOCKET_FD) {
        return FAILED;
    }
    // Asked before the socket has shown anything: the connect is still under way.
    if (SocketWaitWritable(m_socket, 0) != 1) {
        return WANT_WRITE;
    }
    // Writable also means failed: only a readable peer name proves the connection.
    int pending = SocketPendingError(m_socket);
    if (pending == 0 && SocketGetPeerName(m_socket, nullptr, nullptr) != 0) {
        pending = GetLastSocketError();
    }
    if (pending != 0) {
        std::string reason = SocketErrorText(pending < 0 ? errno : pending);
        Close();
        return Fail(kNotConnected, text::kConnectFailedLine, std::move(reason));
    }
    return DONE;
}

int CTcpConnectStage::HandOn() {
    int socket = m_socket;
    m_socket = INVALID_SOCKET_FD;
    return socket;
}

CChannel* CTcpConnectStage::Finish() {
    int socket = HandOn();
    try {
        return new CTcpChannel(socket);
    } catch (...) {
        SocketClose(socket);
        throw;
    }
}

void CTcpConnectStage::TimeOut() {
    Close();
    Fail(kTimeout, text::kConnectFailedLine, SocketErrorText(ETIMEDOUT));
}

} // namespace varno_nkt
