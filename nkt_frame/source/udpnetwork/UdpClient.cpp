#include "udpnetwork/UdpClient.h"

#include "network/ChannelFault.h"
#include "network/ServiceName.h"
#include "platform/Socket.h"
#include "udpnetwork/UdpChannel.h"

namespace varno_nkt {

CChannel* CUdpClient::Connect(CServiceName* serviceName) {
    if (serviceName == nullptr || !serviceName->IsValid()) {
        return nullptr;
    }
    // Only dotted decimal is read: a host that does not parse never becomes the broadcast
    // address.
    uint32_t address = 0;
    if (!ParseDottedIPv4(serviceName->GetHost(), &address)) {
        return nullptr;
    }
    int port = serviceName->GetPort();
    if (!CUdpChannel::IsPairPort(port)) {
        NKT_CHANNEL_ERROR("udp bind fail");
        return nullptr;
    }
    int s = CUdpChannel::OpenSocket(port + 1, false);
    if (s == INVALID_SOCKET_FD) {
        return nullptr;
    }
    if (SocketConnect(s, address, static_cast<uint16_t>(port)) != 0) {
        SocketClose(s);
        return nullptr;
    }
    return new CUdpChannel(s, address, static_cast<uint16_t>(port));
}

} // namespace varno_nkt
