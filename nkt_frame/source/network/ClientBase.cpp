/*
 * Wraps a client's blocking Connect in an attempt that is already finished.
 */
#include "network/ClientBase.h"

#include "network/Channel.h"
#include "network/ConnectAttempt.h"

namespace varno_nkt {

CConnectAttempt* CClientBase::Begin(CServiceName* serviceName) {
    CChannel* channel = Connect(serviceName);
    try {
        return new CConnectAttempt(channel, GetLastError(), GetFailure());
    } catch (...) {
        // If building the attempt throws, the channel is closed here, since nothing else holds it.
        if (channel != nullptr) {
            channel->Disconnect();
            delete channel;
        }
        throw;
    }
}

} // namespace varno_nkt
