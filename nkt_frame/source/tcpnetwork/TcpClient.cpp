#include "tcpnetwork/TcpClient.h"

#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpAttempt.h"

#include <memory>

namespace varno_nkt {

CChannel* CTcpClient::Connect(CServiceName* serviceName) {
    std::unique_ptr<CConnectAttempt> attempt(Begin(serviceName));
    std::unique_ptr<CChannel> channel(RunAttempt(attempt.get(), CONNECT_TIMEOUT_MS));
    SetLastError(attempt->GetLastError());
    SetFailure(attempt->GetFailure());
    return channel.release();
}

CConnectAttempt* CTcpClient::Begin(CServiceName* serviceName) {
    if (serviceName != nullptr && serviceName->IsValid() &&
        !CServiceName::IsPortInRange(serviceName->GetPort())) {
        NKT_DESIGN_FAULT(text::kInvalidPort);
    }
    auto attempt = std::make_unique<CTcpAttempt>();
    attempt->Start(serviceName);
    return attempt.release();
}

} // namespace varno_nkt
