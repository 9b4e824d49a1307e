// A connected TCP socket as a non-blocking stream channel.
#pragma once

#include "network/Channel.h"

#include <cstdint>

namespace varno_nkt {

// Owns the socket given to it and closes it when the channel is destroyed or disconnected.
class CTcpChannel : public CChannel {
public:
    // Takes ownership of the socket.
    explicit CTcpChannel(int socket);
    ~CTcpChannel() override;

    const char* GetRemoteName() override { return m_peerText; }
    uint16_t GetRemotePort() override { return m_peerPort; }
    const char* GetLocalName() override { return m_localText; }
    bool ShortReadDrains() override { return true; }

protected:
    int ReadImp(int length, char* buffer) override;
    int WriteImp(int length, const char* data) override;
    bool AvailableImp() override { return !m_blocking; }
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return !m_blocking; }
    int ShutdownWriteImp() override;

private:
    void CloseSocket();

    int m_socket;
    // Set only when the socket could not be made non-blocking; the channel then refuses all I/O.
    bool m_blocking = false;
    uint32_t m_peerAddress = 0;
    uint32_t m_localAddress = 0;
    uint16_t m_peerPort = 0;
    // The dotted address text for each end is formatted once, in the constructor.
    char m_peerText[64];
    char m_localText[64];
};

} // namespace varno_nkt
