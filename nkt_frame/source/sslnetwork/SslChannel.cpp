#include "sslnetwork/SslChannel.h"

#include "event/PrintedTexts.h"
#include "network/ClientBase.h"
#include "platform/WriteSignalGuard.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>

namespace varno_nkt {

namespace {

// The reason of a fatal alert received from the peer, from the error queue; empty when the
// failure was another.
std::string ReceivedAlert() {
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        const int reason = ERR_GET_REASON(error);
        if (ERR_GET_LIB(error) != ERR_LIB_SSL || reason < SSL_AD_REASON_OFFSET ||
            reason > SSL_AD_REASON_OFFSET + 255) {
            continue;
        }
        const char* text = ERR_reason_error_string(error);
        return text != nullptr ? text : SSL_alert_desc_string_long(reason - SSL_AD_REASON_OFFSET);
    }
    return std::string();
}

} // namespace

CSslChannel::CSslChannel(SSL* connection, const char* commonName, int socket)
    : CTcpChannel(socket), m_connection(connection) {
    if (commonName != nullptr) {
        m_commonName = strdup(commonName);
    }
}

CSslChannel::~CSslChannel() {
    // Closing the socket sends no TLS close notice; the peer sees the stream end.
    Disconnect();
    SSL_free(m_connection);
    free(m_commonName);
}

int CSslChannel::Retry(int result) {
    int kind = SSL_get_error(m_connection, result);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        return 0;
    }
    if (kind == SSL_ERROR_SSL && m_alert.empty()) {
        m_alert = ReceivedAlert();
    }
    // The failure's reasons would otherwise be taken for those of the thread's next TLS call.
    ERR_clear_error();
    return -1;
}

int CSslChannel::ReadImp(int length, char* buffer) {
    // A socket left blocking would stall the reactor inside the TLS library.
    if (!CTcpChannel::AvailableImp()) {
        return -1;
    }
    if (length <= 0 || buffer == nullptr) {
        return 0;
    }
    // Reading may write too (a key update answered).
    CWriteSignalGuard guard;
    ERR_clear_error();
    int n = SSL_read(m_connection, buffer, length);
    return n > 0 ? n : Retry(n);
}

bool CSslChannel::GetFailure(TConnectFailure* failure) {
    if (m_alert.empty()) {
        return false;
    }
    failure->format = text::kTlsAlertLine;
    failure->reason = m_alert;
    return true;
}

bool CSslChannel::HasBufferedInput() {
    // Bytes still encrypted count only once whole: a partial record must wait for the socket.
    return SSL_pending(m_connection) > 0;
}

int CSslChannel::WriteImp(int length, const char* data) {
    if (!CTcpChannel::AvailableImp()) {
        return -1;
    }
    if (length <= 0 || data == nullptr) {
        return 0;
    }
    CWriteSignalGuard guard;
    ERR_clear_error();
    int n = SSL_write(m_connection, data, length);
    return n > 0 ? n : Retry(n);
}

int CSslChannel::ShutdownWriteImp() {
    if (!CTcpChannel::AvailableImp()) {
        return -1;
    }
    CWriteSignalGuard guard;
    ERR_clear_error();
    // 0: our notice is out and the peer's is still to come, which is what a half close means.
    const int n = SSL_shutdown(m_connection);
    if (n < 0) {
        return Retry(n);
    }
    return CTcpChannel::ShutdownWriteImp();
}

} // namespace varno_nkt
