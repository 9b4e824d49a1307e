// The TCP connect of an attempt, on a non-blocking socket; alone, or first in a longer attempt
// that carries on from the connected socket.
#pragma once

#include "network/ConnectAttempt.h"
#include "network/ServiceName.h"

#include <memory>

namespace varno_nkt {

class CTcpConnectStage : public CAttemptStage {
public:
    // The name is copied; null stands for one that cannot be reached.
    explicit CTcpConnectStage(const CServiceName* serviceName);
    ~CTcpConnectStage() override;

    // Starts the connect; what fails at once fails the stage. Prints nothing when the peer
    // cannot be reached.
    EStep Begin(int socket) override;
    EStep Step() override;
    int GetSocket() const override { return m_socket; }
    int HandOn() override;
    // A TCP channel over the connected socket.
    CChannel* Finish() override;
    void TimeOut() override;

private:
    void Close();

    std::unique_ptr<CServiceName> m_name;
    int m_socket = -1;
};

} // namespace varno_nkt
