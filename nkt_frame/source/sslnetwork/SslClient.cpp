/*
 * Starts a TLS connect as two stages run in order: a TCP connect to the service, then a client
 * handshake using the factory's context.
 */
#include "sslnetwork/SslClient.h"

#include "sslnetwork/SslHandshake.h"
#include "sslnetwork/SslHandshakeStage.h"
#include "tcpnetwork/TcpConnectStage.h"

#include <memory>
#include <vector>

namespace varno_nkt {

CConnectAttempt* CSslClient::Begin(CServiceName* serviceName) {
    if (!m_usable) {
        // Without usable settings no stages are made; the attempt is constructed directly with
        // CSslHandshake::CLIENT.failed and an empty TConnectFailure.
        return new CConnectAttempt(nullptr, CSslHandshake::CLIENT.failed, TConnectFailure());
    }
    std::vector<std::unique_ptr<CAttemptStage>> stages;
    stages.push_back(std::make_unique<CTcpConnectStage>(serviceName));
    stages.push_back(std::make_unique<CSslHandshakeStage>(m_context));
    return new CConnectAttempt(std::move(stages));
}

} // namespace varno_nkt
