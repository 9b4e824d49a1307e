#include "sslnetwork/SslClient.h"

#include "sslnetwork/SslAttempt.h"
#include "sslnetwork/SslHandshake.h"

#include <memory>

namespace varno_nkt {

CConnectAttempt* CSslClient::Begin(CServiceName* serviceName) {
    if (!m_usable) {
        return new CConnectAttempt(nullptr, CSslHandshake::CLIENT.failed, TConnectFailure());
    }
    auto attempt = std::make_unique<CSslAttempt>(m_context);
    attempt->Start(serviceName);
    return attempt.release();
}

} // namespace varno_nkt
