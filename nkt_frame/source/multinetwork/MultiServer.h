// The listening side of multicast: one socket joined to the group of "prefix@group" on the
// service name's port, handed out once as a channel that sends to the group on the next port up.
#pragma once

#include "event/EventHandler.h"
#include "multinetwork/MultiAddress.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"

#include <memory>

namespace varno_nkt {

class CMultiServer : public CServerBase {
public:
    enum { TTL = 10 };

    // Keeps a service name of its own and prints the multicast address lines. After a fault
    // IsOpen is false and Accept gives null.
    explicit CMultiServer(CServiceName* serviceName);
    ~CMultiServer() override;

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
    int Open();

    std::unique_ptr<CServiceName> m_name;
    CMultiAddress m_address;
    bool m_handedOut = false;
    int m_socket = -1;
};

} // namespace varno_nkt
