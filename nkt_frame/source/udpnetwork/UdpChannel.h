// A datagram socket as a channel: each write is one datagram to a fixed destination, each read
// takes one datagram and remembers its sender.
#pragma once

#include "network/Channel.h"

#include <cstdint>

namespace varno_nkt {

class CUdpChannel : public CChannel {
public:
    // Takes ownership of the socket. The destination address is in network byte order.
    CUdpChannel(int socket, uint32_t address, uint16_t port);
    ~CUdpChannel() override;

    // The last sender, or 0.0.0.0 with port 0 before any datagram arrived.
    const char* GetRemoteName() override;
    uint16_t GetRemotePort() override { return m_senderPort; }
    uint32_t GetRemoteIP() override { return m_senderAddress; }

    // A datagram socket with SO_BROADCAST, bound to every local address on port; reports "udp
    // bind fail" and returns INVALID_SOCKET_FD, with the failing call's errno in error when
    // given, when it cannot be made. Only a server shares its address: another local socket on
    // a client's port would take the client's datagrams.
    static int OpenSocket(int port, bool shareAddress, int* error = nullptr);
    // A client and a server on one service name use port and port + 1: both must be valid ports.
    static bool IsPairPort(int port) { return port >= 1 && port < 65535; }

protected:
    // For channels that report their own faults: the text of a failed non-blocking switch, and
    // the monitor level of a failed send.
    CUdpChannel(int socket, uint32_t address, uint16_t port, const char* nonBlockingFault,
                int sendFaultLevel);

    int ReadImp(int length, char* buffer) override;
    int WriteImp(int length, const char* data) override;
    bool AvailableImp() override { return !m_blocking; }
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return !m_blocking; }

    int GetSocket() const { return m_socket; }

private:
    void CloseSocket();

    int m_socket;
    bool m_blocking = false;
    int m_sendFaultLevel;
    uint32_t m_destAddress;
    uint16_t m_destPort;
    uint32_t m_senderAddress = 0;
    uint16_t m_senderPort = 0;
    char m_senderText[64];
};

} // namespace varno_nkt
