/*
 * Runs a TLS handshake on a connected socket for either side, chosen by a TRole that fixes the
 * connect-or-accept call and the failure and timeout texts. Begin makes the SSL object and takes
 * the socket, Step is repeated while it asks for a read or a write, and after DONE Finish moves
 * both into a new CSslChannel. Until that handover the handshake owns the connection and socket:
 * Failed frees and closes them at once, and the destructor releases whatever is left. Run drives
 * the whole sequence with blocking waits, while a caller with its own socket watcher calls Begin,
 * Step, TimeOut and Finish itself.
 */
#include "sslnetwork/SslHandshake.h"

#include "event/EventMonitor.h"
#include "event/PrintedTexts.h"
#include "platform/WriteSignalGuard.h"
#include "platform/Socket.h"
#include "sslnetwork/SslChannel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <chrono>

namespace varno_nkt {

namespace {

constexpr char kNoPeerCertificate[] = "Get perr certificate error";
constexpr char kNoCommonName[] = "Get certificate common name error";

// The connection was made from whichever context the factory made first; the method decides
// which side of the handshake it can play.
const SSL_METHOD* MethodOf(bool client) { return client ? TLS_client_method() : TLS_server_method(); }

} // namespace

// The client side connects, and Begin calls PrepareClient so the server certificate must match the
// connected address.
const CSslHandshake::TRole CSslHandshake::CLIENT = {
    true, "client SSL_new error", "Can not connect to SSL server due to timeout",
    "varno_nkt::CSslClient::CreateChannel", "%s SSL Client Version[%s]"};
const CSslHandshake::TRole CSslHandshake::SERVER = {
    false, "server SSL_new error", "Can not accpet SSL client due to timeout",
    "varno_nkt::CSslServer::CreateChannel", "%s SSL Server Version[%s]"};

// Both error texts start as the role's generic failure, so a failure with no more specific reason
// still reports one.
CSslHandshake::CSslHandshake(const TRole& role) : m_role(role), m_lastError(role.failed) {
    SetFailure(text::kTlsHandshakeFailedLine, role.failed);
}

CSslHandshake::~CSslHandshake() {
    if (m_connection != nullptr) {
        SSL_free(m_connection);
    }
    if (m_socket >= 0) {
        SocketClose(m_socket);
    }
}

void CSslHandshake::SetFailure(const char* format, const char* reason) {
    m_failure.format = format;
    m_failure.reason = reason;
}

// Frees the connection and closes the socket, then resets both so the destructor and a later
// TimeOut do not release them twice; SSL_free accepts null, so this also works when SSL_new
// failed.
CSslHandshake::EStep CSslHandshake::Failed() {
    ERR_clear_error();
    SSL_free(m_connection);
    m_connection = nullptr;
    SocketClose(m_socket);
    m_socket = -1;
    return FAILED;
}

CSslHandshake::EStep CSslHandshake::Begin(SSL_CTX* context, int socket) {
    m_socket = socket;
    // A null context counts like a failed SSL_new, and the socket is still closed.
    m_connection = context != nullptr ? SSL_new(context) : nullptr;
    if (m_connection == nullptr) {
        return Failed();
    }
    // The send cache offers its front again after a short write, possibly moved and longer.
    SSL_set_mode(m_connection,
                 SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The && chain stops at the first failure, and PrepareClient runs only on the client side,
    // after the socket is attached.
    bool ready = SSL_set_ssl_method(m_connection, MethodOf(m_role.client)) == 1 &&
                 SSL_set_fd(m_connection, socket) == 1 && (!m_role.client || PrepareClient());
    // A ready connection goes straight into its first Step, so Begin already returns DONE, a wait
    // or FAILED.
    return ready ? Step() : Failed();
}

bool CSslHandshake::PrepareClient() {
    // The front is named by its dotted address: its certificate must carry that address.
    uint32_t address = 0;
    if (SocketGetPeerName(m_socket, &address, nullptr) != 0) {
        return false;
    }
    char text[16];
    FormatIPv4(address, text, sizeof text);
    // Without a verify callback, a chain that fails verification aborts the handshake in
    // SSL_connect.
    SSL_set_verify(m_connection, SSL_VERIFY_PEER, nullptr);
    // The address becomes part of verification, so a valid certificate that names another address
    // also fails the handshake.
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_connection), text) == 1;
}

CSslHandshake::EStep CSslHandshake::Step() {
    // After Failed has run there is nothing left to drive, so any further call simply reports
    // FAILED.
    if (m_connection == nullptr) {
        return FAILED;
    }
    int result;
    {
        CWriteSignalGuard guard;
        ERR_clear_error();
        // A socket error of this step is told apart from the peer's close by errno.
        errno = 0;
        result = m_role.client ? SSL_connect(m_connection) : SSL_accept(m_connection);
    }
    // SSL_connect and SSL_accept return 1 once the handshake has completed.
    if (result >= 1) {
        return DONE;
    }
    int kind = SSL_get_error(m_connection, result);
    if (kind == SSL_ERROR_WANT_READ) {
        return WANT_READ;
    }
    if (kind == SSL_ERROR_WANT_WRITE) {
        return WANT_WRITE;
    }
    // The failure is described before Failed clears the error queue that DescribeFailure reads.
    DescribeFailure(kind);
    return Failed();
}

// Records the role's timeout text; if an earlier failure already released the connection and
// socket, nothing is left to release.
void CSslHandshake::TimeOut() {
    m_lastError = m_role.timeout;
    SetFailure(text::kTlsHandshakeFailedLine, m_role.timeout);
    if (m_connection != nullptr) {
        Failed();
    }
}

// Picks one reason in order: a failed certificate verification, then the oldest queued library
// error, then errno for a system-call error, and otherwise the peer's close.
void CSslHandshake::DescribeFailure(int kind) {
    long verified = SSL_get_verify_result(m_connection);
    if (verified != X509_V_OK) {
        SetFailure(text::kTlsVerifyFailedLine, X509_verify_cert_error_string(verified));
        return;
    }
    unsigned long error = ERR_peek_error();
    if (error != 0) {
        char reason[256];
        const char* known = ERR_reason_error_string(error);
        if (known == nullptr) {
            ERR_error_string_n(error, reason, sizeof reason);
        }
        SetFailure(text::kTlsHandshakeFailedLine, known != nullptr ? known : reason);
        return;
    }
    if (kind == SSL_ERROR_SYSCALL && errno != 0) {
        SetFailure(text::kTlsHandshakeFailedLine, SocketErrorText(errno).c_str());
        return;
    }
    SetFailure(text::kTlsHandshakeFailedLine, text::kTlsPeerClosed);
}

// Logs the negotiated protocol version. If peer verification was asked for, on the client always
// through PrepareClient, it requires a peer certificate whose subject has a common name.
CSslChannel* CSslHandshake::Finish() {
    CEventMonitor::Instance().Report(LOG_INFO, "sslnetwork", m_role.versionReport,
                                     m_role.operation, SSL_get_version(m_connection));
    const char* error = nullptr;
    char name[COMMON_NAME_SIZE] = {};
    // Any verify mode other than SSL_VERIFY_NONE means a peer certificate was demanded.
    bool verified = SSL_get_verify_mode(m_connection) != SSL_VERIFY_NONE;
    if (verified) {
        X509* certificate = SSL_get1_peer_certificate(m_connection);
        if (certificate == nullptr) {
            error = kNoPeerCertificate;
        } else if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                             name, sizeof name) < 0) {
            error = kNoCommonName;
        }
        // X509_free does nothing with null, so it also covers a missing certificate.
        X509_free(certificate);
    }
    if (error != nullptr) {
        m_lastError = error;
        SetFailure(text::kTlsHandshakeFailedLine, error);
        Failed();
        return nullptr;
    }
    // The common name is passed only when verification was on; otherwise the channel gets null.
    CSslChannel* channel = new CSslChannel(m_connection, verified ? name : nullptr, m_socket);
    // The channel now owns the connection and socket, so they are cleared and the destructor
    // leaves them alone; the error state is cleared too.
    m_connection = nullptr;
    m_socket = -1;
    m_lastError = nullptr;
    m_failure = TConnectFailure();
    return channel;
}

CSslChannel* CSslHandshake::Run(const TRole& role, SSL_CTX* context, int socket,
                                const char** lastError, TConnectFailure* failure) {
    using Clock = std::chrono::steady_clock;
    CSslHandshake handshake(role);
    EStep step = handshake.Begin(context, socket);
    // Failed waits repeat the step within the same five seconds, so they cannot spin forever.
    bool waiting = false;
    // A fresh deadline starts only after a wait reported the socket ready. A wait that returns
    // neither 0 nor 1 repeats the step under the old deadline.
    Clock::time_point deadline;
    while (step == WANT_READ || step == WANT_WRITE) {
        if (!waiting) {
            // Each wait that follows a ready socket gets a new STEP_TIMEOUT_MS, 5000 ms, so a slow
            // but progressing handshake can take several such periods in all.
            deadline = Clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
            waiting = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // An expired deadline is clamped to 0, so the wait only polls and a quiet socket then
        // returns 0, which is treated as the timeout.
        int leftMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        int ready = step == WANT_WRITE ? SocketWaitWritable(socket, leftMs)
                                       : SocketWaitReadable(socket, leftMs);
        if (ready == 0) {
            handshake.TimeOut();
            break;
        }
        if (ready == 1) {
            waiting = false;
        }
        step = handshake.Step();
    }
    // Finish runs only after DONE; a failure or a timeout leaves null. The texts are read either
    // way, and are cleared on success.
    CSslChannel* channel = step == DONE ? handshake.Finish() : nullptr;
    *lastError = handshake.GetLastError();
    if (failure != nullptr) {
        *failure = handshake.GetFailure();
    }
    return channel;
}

} // namespace varno_nkt
