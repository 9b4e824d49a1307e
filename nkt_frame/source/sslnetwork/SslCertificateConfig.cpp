#include "sslnetwork/SslCertificateConfig.h"

#include <openssl/crypto.h>

namespace varno_nkt {

namespace {
std::string Text(const char* text) { return text != nullptr ? text : ""; }
} // namespace

CSslCertificateFiles::CSslCertificateFiles(const char* caFile, const char* certificateFile,
                                           const char* privateKeyFile, const char* password,
                                           bool verifyPeer)
    : m_caFile(Text(caFile)),
      m_certificateFile(Text(certificateFile)),
      m_privateKeyFile(Text(privateKeyFile)),
      m_verifyPeer(verifyPeer) {
    SetPassword(password);
}

CSslCertificateFiles::~CSslCertificateFiles() { WipePassword(); }

void CSslCertificateFiles::SetPassword(const char* password) {
    WipePassword();
    // Reserved first so that the phrase is written once, never into a buffer left behind by growth.
    std::string fresh;
    size_t length = password != nullptr ? std::char_traits<char>::length(password) : 0;
    fresh.reserve(length);
    fresh.assign(password != nullptr ? password : "", length);
    m_password.swap(fresh);
}

void CSslCertificateFiles::WipePassword() {
    if (!m_password.empty()) {
        OPENSSL_cleanse(&m_password[0], m_password.size());
    }
    m_password.clear();
}

} // namespace varno_nkt
