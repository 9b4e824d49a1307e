#include "sslnetwork/SslHandshake.h"

#include "event/EventMonitor.h"
#include "event/PrintedTexts.h"
#include "network/ClientBase.h"
#include "platform/SigPipeGuard.h"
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

void SetFailure(TConnectFailure* failure, const char* format, const char* reason) {
    if (failure != nullptr) {
        failure->format = format;
        failure->reason = reason;
    }
}

} // namespace

const CSslHandshake::TRole CSslHandshake::CLIENT = {
    true, "client SSL_new error", "Can not connect to SSL server due to timeout",
    "varno_nkt::CSslClient::CreateChannel", "%s SSL Client Version[%s]"};
const CSslHandshake::TRole CSslHandshake::SERVER = {
    false, "server SSL_new error", "Can not accpet SSL client due to timeout",
    "varno_nkt::CSslServer::CreateChannel", "%s SSL Server Version[%s]"};

CSslChannel* CSslHandshake::Run(const TRole& role, SSL_CTX* context, int socket,
                                const char** lastError, TConnectFailure* failure) {
    *lastError = role.failed;
    SetFailure(failure, text::kTlsHandshakeFailedLine, role.failed);
    SSL* connection = context != nullptr ? SSL_new(context) : nullptr;
    if (connection == nullptr) {
        ERR_clear_error();
        SocketClose(socket);
        return nullptr;
    }
    // The send cache offers its front again after a short write, possibly moved and longer.
    SSL_set_mode(connection, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool ready = SSL_set_ssl_method(connection, MethodOf(role.client)) == 1 &&
                 SSL_set_fd(connection, socket) == 1 &&
                 (!role.client || PrepareClient(connection, socket));
    if (!ready || !Drive(role, connection, socket, lastError, failure)) {
        ERR_clear_error();
        SSL_free(connection);
        SocketClose(socket);
        return nullptr;
    }
    CEventMonitor::Instance().Report(LOG_INFO, "sslnetwork", role.versionReport, role.operation,
                                     SSL_get_version(connection));
    return Finish(connection, socket, lastError, failure);
}

bool CSslHandshake::PrepareClient(SSL* connection, int socket) {
    // The front is named by its dotted address: its certificate must carry that address.
    uint32_t address = 0;
    if (SocketGetPeerName(socket, &address, nullptr) != 0) {
        return false;
    }
    char text[16];
    FormatIPv4(address, text, sizeof text);
    SSL_set_verify(connection, SSL_VERIFY_PEER, nullptr);
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), text) == 1;
}

bool CSslHandshake::Drive(const TRole& role, SSL* connection, int socket, const char** lastError,
                          TConnectFailure* failure) {
    using Clock = std::chrono::steady_clock;
    // Failed waits repeat the step within the same five seconds, so they cannot spin forever.
    bool waiting = false;
    Clock::time_point deadline;
    for (;;) {
        int result;
        {
            CSigPipeGuard guard;
            ERR_clear_error();
            // A socket error of this step is told apart from the peer's close by errno.
            errno = 0;
            result = role.client ? SSL_connect(connection) : SSL_accept(connection);
        }
        if (result >= 1) {
            return true;
        }
        int kind = SSL_get_error(connection, result);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
            DescribeFailure(connection, kind, failure);
            return false;
        }
        if (!waiting) {
            deadline = Clock::now() + std::chrono::milliseconds(STEP_TIMEOUT_MS);
            waiting = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int leftMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        int ready = kind == SSL_ERROR_WANT_WRITE ? SocketWaitWritable(socket, leftMs)
                                                 : SocketWaitReadable(socket, leftMs);
        if (ready == 0) {
            *lastError = role.timeout;
            SetFailure(failure, text::kTlsHandshakeFailedLine, role.timeout);
            return false;
        }
        if (ready == 1) {
            waiting = false;
        }
    }
}

void CSslHandshake::DescribeFailure(SSL* connection, int kind, TConnectFailure* failure) {
    if (failure == nullptr) {
        return;
    }
    long verified = SSL_get_verify_result(connection);
    if (verified != X509_V_OK) {
        SetFailure(failure, text::kTlsVerifyFailedLine, X509_verify_cert_error_string(verified));
        return;
    }
    unsigned long error = ERR_peek_error();
    if (error != 0) {
        char reason[256];
        const char* known = ERR_reason_error_string(error);
        if (known == nullptr) {
            ERR_error_string_n(error, reason, sizeof reason);
        }
        SetFailure(failure, text::kTlsHandshakeFailedLine, known != nullptr ? known : reason);
        return;
    }
    if (kind == SSL_ERROR_SYSCALL && errno != 0) {
        SetFailure(failure, text::kTlsHandshakeFailedLine, SocketErrorText(errno).c_str());
        return;
    }
    SetFailure(failure, text::kTlsHandshakeFailedLine, text::kTlsPeerClosed);
}

CSslChannel* CSslHandshake::Finish(SSL* connection, int socket, const char** lastError,
                                   TConnectFailure* failure) {
    if (SSL_get_verify_mode(connection) == SSL_VERIFY_NONE) {
        *lastError = nullptr;
        return new CSslChannel(connection, nullptr, socket);
    }
    X509* certificate = SSL_get1_peer_certificate(connection);
    char name[COMMON_NAME_SIZE] = {};
    const char* error = nullptr;
    if (certificate == nullptr) {
        error = kNoPeerCertificate;
    } else if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                                         sizeof name) < 0) {
        error = kNoCommonName;
    }
    X509_free(certificate);
    if (error != nullptr) {
        *lastError = error;
        SetFailure(failure, text::kTlsHandshakeFailedLine, error);
        ERR_clear_error();
        SSL_free(connection);
        SocketClose(socket);
        return nullptr;
    }
    *lastError = nullptr;
    return new CSslChannel(connection, name, socket);
}

} // namespace varno_nkt
