/*
 * Opens the client's multicast channel. A datagram socket is bound to the service port plus one
 * and joined to the resolved group on the local interface. It is then wrapped in a CMultiChannel
 * that sends to the group on the service port itself. Each failing step closes the socket and
 * gives null.
 */
#include "multinetwork/MultiClient.h"

#include "event/PrintedTexts.h"
#include "multinetwork/MultiAddress.h"
#include "multinetwork/MultiChannel.h"
#include "network/ChannelFault.h"
#include "network/ServiceName.h"
#include "platform/Socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace varno_nkt {

namespace {

// Opens the client's socket bound to port + 1; reports its fault and returns
// INVALID_SOCKET_FD when it cannot.
int OpenClientSocket(int port) {
    int s = SocketCreate(SOCK_DGRAM);
    if (s == INVALID_SOCKET_FD) {
        NKT_CHANNEL_ERROR("multi bind fail");
        return INVALID_SOCKET_FD;
    }
    // Its result is not checked; a failure here does not stop the client.
    SocketSetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
    unsigned char ttl = CMultiClient::TTL;
    if (SocketSetOption(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        NKT_CHANNEL_ERROR("set TTL failed");
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    // The port check comes before the bind: port 5000 binds 5001, where the server's channel
    // sends.
    if (!CUdpChannel::IsPairPort(port) || SocketBind(s, 0, static_cast<uint16_t>(port + 1)) != 0) {
        NKT_CHANNEL_ERROR("multi bind fail");
        SocketClose(s);
        return INVALID_SOCKET_FD;
    }
    return s;
}

} // namespace

CChannel* CMultiClient::Connect(CServiceName* serviceName) {
    if (serviceName == nullptr || !serviceName->IsValid()) {
        return nullptr;
    }
    int port = serviceName->GetPort();
    int s = OpenClientSocket(port);
    if (s == INVALID_SOCKET_FD) {
        return nullptr;
    }
    CMultiAddress address;
    if (!address.Resolve(serviceName->GetHost())) {
        SocketClose(s);
        return nullptr;
    }
    PrintLine(text::kMultiLocalAddressLine, Printable(address.GetLocalText()).c_str());
    PrintLine(text::kMultiGroupLine, Printable(address.GetGroupText()).c_str());
    // Joining needs the local address from Resolve, so it comes after it.
    if (!address.Join(s)) {
        NKT_CHANNEL_ERROR("set ip to imr_interface failed");
        SocketClose(s);
        return nullptr;
    }
    // Without it the system's default interface carries what is sent; the channel still works.
    address.SetOutgoingInterface(s);
    // Aimed at the service port, the one the server binds.
    CMultiChannel* channel =
        new CMultiChannel(s, address.GetGroupAddress(), static_cast<uint16_t>(port));
    channel->SetNames(address.GetGroupText(), address.GetLocalText());
    return channel;
}

} // namespace varno_nkt
