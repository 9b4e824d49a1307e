// The TLS handshake on a connected socket, shared by the SSL client and the SSL server: waits
// for the socket at most five seconds a step and hands out the finished channel.
#pragma once

#include <openssl/types.h>

namespace varno_nkt {

class CSslChannel;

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
    static CSslChannel* Run(const TRole& role, SSL_CTX* context, int socket,
                            const char** lastError);

private:
    static bool PrepareClient(SSL* connection, int socket);
    static bool Drive(const TRole& role, SSL* connection, int socket, const char** lastError);
    static CSslChannel* Finish(SSL* connection, int socket, const char** lastError);
};

} // namespace varno_nkt
