#include "multinetwork/MultiChannel.h"

#include "event/EventMonitor.h"
#include "network/ChannelFault.h"
#include "platform/Socket.h"

#include <cstdio>
#include <sys/socket.h>

namespace varno_nkt {

CMultiChannel::CMultiChannel(int socket, uint32_t groupAddress, uint16_t port)
    : CUdpChannel(socket, groupAddress, port, "Can not set FIONBIO", LOG_CRITICAL), m_port(port) {
    // A burst of market data must not overflow the system's default buffers.
    if (SocketSetIntOption(socket, SOL_SOCKET, SO_RCVBUF, BUFFER_SIZE) != 0) {
        NKT_CHANNEL_ERROR("Can not setsockopt revbuf");
    }
    if (SocketSetIntOption(socket, SOL_SOCKET, SO_SNDBUF, BUFFER_SIZE) != 0) {
        NKT_CHANNEL_ERROR("Can not setsockopt sndbuf");
    }
}

void CMultiChannel::SetNames(const char* groupText, const char* localText) {
    snprintf(m_groupText, sizeof m_groupText, "%s", groupText);
    snprintf(m_localText, sizeof m_localText, "%s", localText);
    // Cut short so that the port always fits.
    snprintf(m_name, sizeof m_name, "%.80s:%d", m_groupText, m_port);
}

} // namespace varno_nkt
