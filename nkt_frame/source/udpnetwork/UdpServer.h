// The listening side of UDP: one datagram socket on the service name's port, handed out once as
// a channel that sends to the host on the next port up.
#pragma once

#include "event/EventHandler.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"

#include <cstdint>
#include <memory>

namespace varno_nkt {

class CUdpServer : public CServerBase {
public:
    // Keeps a service name of its own. When the socket cannot be opened (the host is not dotted
    // decimal, the ports are unusable, the bind fails), IsOpen is false and Accept gives null.
    explicit CUdpServer(CServiceName* serviceName);
    ~CUdpServer() override;

    // The first call hands the socket over to a new channel; every later call gives null.
    CChannel* Accept() override;
    // No socket waits for a peer here: while the channel is still to be handed out, a reactor
    // asks for it in every ready turn; after that, and when the socket could not be opened,
    // there is nothing to watch.
    int GetId() override {
        return !m_handedOut && m_socket >= 0 ? EVERY_READY_TURN : NO_DESCRIPTOR;
    }

    bool IsOpen() const { return m_socket >= 0 || m_handedOut; }

private:
    std::unique_ptr<CServiceName> m_name;
    bool m_handedOut = false;
    int m_socket = -1;
    uint32_t m_peerAddress = 0;
};

} // namespace varno_nkt
