// A TCP channel carrying TLS: bytes pass through the TLS connection on the channel's socket.
#pragma once

#include "tcpnetwork/TcpChannel.h"

#include <openssl/types.h>

#include <string>

namespace varno_nkt {

class CSslChannel : public CTcpChannel {
public:
    // Takes ownership of the finished connection and of the socket; the name is copied (null
    // when the peer's certificate was not verified).
    CSslChannel(SSL* connection, const char* commonName, int socket);
    ~CSslChannel() override;

    const char* GetCommonName() override { return m_commonName; }
    bool ShortReadDrains() override { return false; }
    // Decrypted bytes of a record that the last read had no room for.
    bool HasBufferedInput() override;
    // The reason of a fatal alert that the peer ended the connection with.
    bool GetFailure(TConnectFailure* failure) override;

protected:
    int ReadImp(int length, char* buffer) override;
    int WriteImp(int length, const char* data) override;
    // The close notice first, so that the peer can tell our end from a cut connection.
    int ShutdownWriteImp() override;

private:
    // 0 when the connection only has to wait, -1 when it failed.
    int Retry(int result);

    SSL* m_connection;
    char* m_commonName = nullptr;
    // The first alert's reason; empty while none came.
    std::string m_alert;
};

} // namespace varno_nkt
