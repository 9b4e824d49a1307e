#include "tcpnetwork/TcpAttempt.h"

#include "event/PrintedTexts.h"
#include "network/ChannelFault.h"
#include "network/ServiceName.h"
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

CTcpAttempt::~CTcpAttempt() { Close(); }

void CTcpAttempt::Close() {
    if (m_socket != INVALID_SOCKET_FD) {
        SocketClose(m_socket);
        m_socket = INVALID_SOCKET_FD;
    }
}

void CTcpAttempt::Start(CServiceName* serviceName) {
    // The client has told a port outside the range.
    if (serviceName == nullptr || !serviceName->IsValid() ||
        !CServiceName::IsPortInRange(serviceName->GetPort())) {
        Fail(kNotConnected, nullptr, std::string());
        return;
    }
    // Only dotted decimal is read, so a host name never turns into an address nobody meant.
    uint32_t address = 0;
    if (!ParseDottedIPv4(serviceName->GetHost(), &address)) {
        Fail(kNotConnected, text::kHostNotDottedLine, std::string());
        return;
    }
    int s = SocketCreate(SOCK_STREAM);
    if (s == INVALID_SOCKET_FD) {
        Fail(kNotConnected, text::kConnectFailedLine, SocketErrorText(errno));
        NKT_CHANNEL_ERROR("Can not create socket for tcp CClient");
        return;
    }
    m_socket = s;
    SocketSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    while (SocketSetNonBlocking(s, true) != 0) {
        int err = GetLastSocketError();
        if (err != SOCKET_ERROR_INTERRUPTED) {
            PrintLine(text::kTcpClientIoctlError, text::kTcpClientConnectName, err);
            NKT_CHANNEL_ERROR("Can not set FIONBIO for socket");
            Close();
            Fail(kNotConnected, nullptr, std::string());
            return;
        }
    }
    if (SocketConnect(s, address, static_cast<uint16_t>(serviceName->GetPort())) != 0) {
        // An interrupted start goes on in the background like one in progress.
        int err = GetLastSocketError();
        if (err != SOCKET_ERROR_WOULD_BLOCK && err != SOCKET_ERROR_INTERRUPTED) {
            Close();
            Fail(kNotConnected, text::kConnectFailedLine, SocketErrorText(err));
        }
    }
}

CConnectAttempt::EWait CTcpAttempt::Step() {
    if (IsFinished()) {
        return FINISHED;
    }
    // Asked before the socket has shown anything: the connect is still under way.
    if (SocketWaitWritable(m_socket, 0) != 1) {
        return WAIT_WRITE;
    }
    // Writable also means failed: only a readable peer name proves the connection.
    int pending = SocketPendingError(m_socket);
    if (pending == 0 && SocketGetPeerName(m_socket, nullptr, nullptr) != 0) {
        pending = GetLastSocketError();
    }
    if (pending != 0) {
        std::string reason = SocketErrorText(pending < 0 ? errno : pending);
        Close();
        Fail(kNotConnected, text::kConnectFailedLine, std::move(reason));
        return FINISHED;
    }
    int socket = m_socket;
    m_socket = INVALID_SOCKET_FD;
    return Connected(socket);
}

CConnectAttempt::EWait CTcpAttempt::Connected(int socket) {
    CChannel* channel = nullptr;
    try {
        channel = new CTcpChannel(socket);
    } catch (...) {
        SocketClose(socket);
        throw;
    }
    Succeed(channel);
    return FINISHED;
}

void CTcpAttempt::OnTimeOut() {
    Close();
    Fail(kTimeout, text::kConnectFailedLine, SocketErrorText(ETIMEDOUT));
}

} // namespace varno_nkt
