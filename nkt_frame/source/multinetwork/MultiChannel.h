// A datagram socket joined to a multicast group: each write is one datagram to the group, each
// read takes one datagram from it.
#pragma once

#include "udpnetwork/UdpChannel.h"

namespace varno_nkt {

class CMultiChannel : public CUdpChannel {
public:
    enum { BUFFER_SIZE = 1048576 };

    // Takes ownership of the socket. The group address is in network byte order.
    CMultiChannel(int socket, uint32_t groupAddress, uint16_t port);

    void SetNames(const char* groupText, const char* localText);

    // "group:port"; the sender of a datagram is not told.
    const char* GetRemoteName() override { return m_name; }
    uint16_t GetRemotePort() override { return 0; }
    uint32_t GetRemoteIP() override { return 0; }

    const char* GetGroupText() const { return m_groupText; }
    const char* GetLocalAddressText() const { return m_localText; }

private:
    int m_port;
    char m_groupText[100] = {};
    char m_localText[100] = {};
    char m_name[100] = {};
};

} // namespace varno_nkt
