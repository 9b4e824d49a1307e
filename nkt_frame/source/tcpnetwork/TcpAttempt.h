// A TCP connect in progress on a non-blocking socket; a transport over TCP carries on from the
// connected socket in a stage of its own.
#pragma once

#include "network/ConnectAttempt.h"

namespace varno_nkt {

class CServiceName;

class CTcpAttempt : public CConnectAttempt {
public:
    CTcpAttempt() = default;
    ~CTcpAttempt() override;

    // Starts the connect; what fails at once finishes the attempt. Prints nothing when the peer
    // cannot be reached.
    void Start(CServiceName* serviceName);

    EWait Step() override;
    int GetSocket() const override { return m_socket; }

protected:
    // The connection is made and the socket is the stage's: by default the channel over it.
    virtual EWait Connected(int socket);
    void OnTimeOut() override;

private:
    void Close();

    int m_socket = -1;
};

} // namespace varno_nkt
