#include "sslnetwork/SslClient.h"

#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslHandshake.h"

namespace varno_nkt {

CChannel* CSslClient::CreateChannel(int socket) {
    const char* error = nullptr;
    CSslChannel* channel = CSslHandshake::Run(CSslHandshake::CLIENT, m_context, socket, &error);
    SetLastError(error);
    return channel;
}

} // namespace varno_nkt
