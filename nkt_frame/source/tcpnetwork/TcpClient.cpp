#include "tcpnetwork/TcpClient.h"

#include "event/Fault.h"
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

CChannel* CTcpClient::Connect(CServiceName* serviceName) {
    SetLastError(kNotConnected);
    SetFailure(nullptr, std::string());
    if (serviceName == nullptr || !serviceName->IsValid()) {
        return nullptr;
    }
    if (!CServiceName::IsPortInRange(serviceName->GetPort())) {
        NKT_DESIGN_FAULT(text::kInvalidPort);
        return nullptr;
    }
    // Only dotted decimal is read, so a host name never turns into an address nobody meant.
    uint32_t address = 0;
    if (!ParseDottedIPv4(serviceName->GetHost(), &address)) {
        SetFailure(text::kHostNotDottedLine, std::string());
        return nullptr;
    }
    int s = SocketCreate(SOCK_STREAM);
    if (s == INVALID_SOCKET_FD) {
        SetFailure(text::kConnectFailedLine, SocketErrorText(errno));
        NKT_CHANNEL_ERROR("Can not create socket for tcp CClient");
        return nullptr;
    }
    SocketSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    while (SocketSetNonBlocking(s, true) != 0) {
        int err = GetLastSocketError();
        if (err != SOCKET_ERROR_INTERRUPTED) {
            PrintLine(text::kTcpClientIoctlError, text::kTcpClientConnectName, err);
            NKT_CHANNEL_ERROR("Can not set FIONBIO for socket");
            SocketClose(s);
            return nullptr;
        }
    }
    uint16_t port = static_cast<uint16_t>(serviceName->GetPort());
    if (SocketConnect(s, address, port) != 0) {
        // An interrupted start goes on in the background like one in progress.
        int err = GetLastSocketError();
        if (err != SOCKET_ERROR_WOULD_BLOCK && err != SOCKET_ERROR_INTERRUPTED) {
            SetFailure(text::kConnectFailedLine, SocketErrorText(err));
            SocketClose(s);
            return nullptr;
        }
        int ready = SocketWaitWritable(s, CONNECT_TIMEOUT_MS);
        if (ready != 1) {
            if (ready == 0) {
                SetLastError(kTimeout);
            }
            SetFailure(text::kConnectFailedLine, SocketErrorText(ready == 0 ? ETIMEDOUT : errno));
            SocketClose(s);
            return nullptr;
        }
        // Writable also means failed: only a readable peer name proves the connection.
        int pending = SocketPendingError(s);
        if (pending == 0 && SocketGetPeerName(s, nullptr, nullptr) != 0) {
            pending = GetLastSocketError();
        }
        if (pending != 0) {
            SetFailure(text::kConnectFailedLine, SocketErrorText(pending < 0 ? errno : pending));
            SocketClose(s);
            return nullptr;
        }
    }
    SetLastError(nullptr);
    return CreateChannel(s);
}

CChannel* CTcpClient::CreateChannel(int socket) { return new CTcpChannel(socket); }

} // namespace varno_nkt
