// The TLS handshake on a connected socket, shared by the SSL client and the SSL server: moved on
// step by step by whoever watches the socket, or run to its end at once with waits of at most
// five seconds a step; hands out the finished channel.
#pragma once

#include "network/ClientBase.h"

#include <openssl/types.h>

namespace varno_nkt {

class CSslChannel;

class CSslHandshake {
public:
    enum { STEP_TIMEOUT_MS = 5000 };
    enum { COMMON_NAME_SIZE = 200 };
    enum EStep { DONE, WANT_READ, WANT_WRITE, FAILED };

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

    explicit CSslHandshake(const TRole& role);
    // Frees the connection and closes the socket unless a channel took them.
    ~CSslHandshake();
    CSslHandshake(const CSslHandshake&) = delete;
    CSslHandshake& operator=(const CSslHandshake&) = delete;

    // Takes ownership of the socket. A client checks the server's certificate chain and that it
    // names the address the socket is connected to. FAILED or the first wait.
    EStep Begin(SSL_CTX* context, int socket);
    // One call of the handshake, on a socket that showed what the last step waited for.
    EStep Step();
    // The time given is over.
    void TimeOut();
    // After DONE: the channel, or null when the peer's certificate lacks what it must carry.
    CSslChannel* Finish();

    int GetSocket() const { return m_socket; }
    // What a failed handshake leaves: one of the role's fixed texts, and the reason a user is
    // shown.
    const char* GetLastError() const { return m_lastError; }
    const TConnectFailure& GetFailure() const { return m_failure; }

    // Begin, the steps with their waits, and Finish. Takes ownership of the socket: it ends up
    // in the channel or closed. failure, when given, receives the reason a user is shown.
    static CSslChannel* Run(const TRole& role, SSL_CTX* context, int socket, const char** lastError,
                            TConnectFailure* failure = nullptr);

private:
    bool PrepareClient();
    // Read before the error queue is cleared.
    void DescribeFailure(int kind);
    void SetFailure(const char* format, const char* reason);
    EStep Failed();

    const TRole& m_role;
    SSL* m_connection = nullptr;
    int m_socket = -1;
    const char* m_lastError;
    TConnectFailure m_failure;
};

} // namespace varno_nkt
