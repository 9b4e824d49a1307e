// The listening side of TCP, bound to the host and port of its service name.
#pragma once

#include "network/ServerBase.h"

namespace varno_nkt {

class CTcpServer : public CServerBase {
public:
    enum { LISTEN_BACKLOG = 5 };

    // Port 0 asks the system for a port, which is then written back into the service name.
    // When the socket cannot be opened, GetId is negative and Accept gives null. The system cuts
    // a backlog down to its own limit.
    explicit CTcpServer(CServiceName* serviceName, int backlog = LISTEN_BACKLOG);
    ~CTcpServer() override;

    CChannel* Accept() override;
    int GetId() override { return m_socket; }
    // Takes ownership of an accepted socket.
    virtual CChannel* CreateChannel(int socket);

protected:
    // Leaves the server without a usable socket: GetId turns negative.
    void CloseListener();

private:
    void Open(int backlog);

    int m_socket;
};

} // namespace varno_nkt
