#include "udpnetwork/UdpClient.h"

#include "event/PrintedTexts.h"
#include "network/ChannelFault.h"
#include "network/ServiceName.h"
#include "platform/Socket.h"
#include "udpnetwork/UdpChannel.h"

#include <cerrno>
#include <string>

namespace varno_nkt {

CChannel* CUdpClient::Connect(CServiceName* serviceName) {
    SetFailure(nullptr, std::string());
    if (serviceName == nullptr || !serviceName->IsValid()) {
        return nullptr;
    }
    // Only dotted decimal is read: a host that does not parse never becomes the broadcast
    // address.
    uint32_t address = 0;
    if (!ParseDottedIPv4(serviceName->GetHost(), &address)) {
        SetFailure(text::kHostNotDottedLine, std::string());
        return nullptr;
    }
    int port = serviceName->GetPort();
    const std::string localPort = std::to_string(port + 1) + ": ";
    if (!CUdpChannel::IsPairPort(port)) {
        SetFailure(text::kUdpBindFailLine, localPort + text::kUdpNoPortAbove);
        NKT_CHANNEL_ERROR("udp bind fail");
        return nullptr;
    }
    // The port is every local address's: taken by another client of this front (in this
    // process or another), it fails until that one lets it go.
    int error = 0;
    int s = CUdpChannel::OpenSocket(port + 1, false, &error);
    if (s == INVALID_SOCKET_FD) {
        SetFailure(text::kUdpBindFailLine, localPort + SocketErrorText(error));
        return nullptr;
    }
    if (SocketConnect(s, address, static_cast<uint16_t>(port)) != 0) {
        SetFailure(text::kConnectFailedLine, SocketErrorText(errno));
        SocketClose(s);
        return nullptr;
    }
    return new CUdpChannel(s, address, static_cast<uint16_t>(port));
}

} // namespace varno_nkt
