// The TLS handshake on a connected socket, shared by the SSL client and the SSL server: waits
// for the socket at most five seconds a step and hands out the finished channel.
#pragma once

#include <openssl/types.h>

namespace varno_nkt {

class CSslChannel;
struct TConnectFailure;

class CSslHandshake {
public:
    enum { STEP_TIMEOUT_MS = 5000 };
    enum { COMMON_NAME_SIZE = 200 };

    // The texts and the side that tell a client's handshake from a server's.
    struct TRole {
        bool client;
        const char* failed;
        const char* timeout;
        const char* operation;
        const char* versionReport;
    };
    static const TRole CLIENT;
    static const TRole SERVER;

    // Takes ownership of the socket: it ends up in the channel or closed. A client checks the
    // server's certificate chain and that it names the address the socket is connected to.
    // failure, when given, receives the reason a user is shown for a failed handshake.
    static CSslChannel* Run(const TRole& role, SSL_CTX* context, int socket, const char** lastError,
                            TConnectFailure* failure = nullptr);

private:
    static bool PrepareClient(SSL* connection, int socket);
    static bool Drive(const TRole& role, SSL* connection, int socket, const char** lastError,
                      TConnectFailure* failure);
    // Read before the error queue is cleared.
    static void DescribeFailure(SSL* connection, int kind, TConnectFailure* failure);
    static CSslChannel* Finish(SSL* connection, int socket, const char** lastError,
                               TConnectFailure* failure);
};

} // namespace varno_nkt
