/*
 * Connects over TCP by building an attempt whose only stage is a TCP connect, running it for at
 * most CONNECT_TIMEOUT_MS, and copying the attempt's last error and failure onto the client before
 * handing back the channel.
 */
#include "tcpnetwork/TcpClient.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpConnectStage.h"

#include <memory>
#include <vector>

namespace varno_nkt {

CChannel* CTcpClient::Connect(CServiceName* serviceName) {
    std::unique_ptr<CConnectAttempt> attempt(Begin(serviceName));
    std::unique_ptr<CChannel> channel(RunAttempt(attempt.get(), CONNECT_TIMEOUT_MS));
    // These are copied before the attempt is destroyed at the end of Connect, so the reason for a
    // null channel outlives it.
    SetLastError(attempt->GetLastError());
    SetFailure(attempt->GetFailure());
    return channel.release();
}

CConnectAttempt* CTcpClient::Begin(CServiceName* serviceName) {
    if (serviceName != nullptr && serviceName->IsValid() &&
        !CServiceName::IsPortInRange(serviceName->GetPort())) {
        NKT_DESIGN_FAULT(text::kInvalidPort);
    }
    std::vector<std::unique_ptr<CAttemptStage>> stages;
    stages.push_back(std::make_unique<CTcpConnectStage>(serviceName));
    return new CConnectAttempt(std::move(stages));
}

} // namespace varno_nkt
