/*
 * Holds certificate settings as strings, filled either by the caller or from environment
 * variables, and keeps the private key's pass phrase wiped whenever it is replaced or the holder
 * is destroyed.
 */
#include "sslnetwork/SslCertificateConfig.h"

#include <openssl/crypto.h>

#include <cstdlib>

namespace varno_nkt {

namespace {
std::string Text(const char* text) { return text != nullptr ? text : ""; }
const char* Variable(const char* name) {
    const char* value = getenv(name);
    // A variable set to the empty string counts as unset.
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}
} // namespace

std::unique_ptr<CSslCertificateFiles> CSslCertificateFiles::FromEnvironment() {
    const char* caFile = Variable(TSslVariables::CA_FILE);
    const char* caPath = Variable(TSslVariables::CA_PATH);
    const char* certificate = Variable(TSslVariables::CERT_FILE);
    const char* key = Variable(TSslVariables::KEY_FILE);
    if (caFile == nullptr && caPath == nullptr && certificate == nullptr && key == nullptr) {
        return nullptr;
    }
    auto config = std::make_unique<CSslCertificateFiles>(
        caFile, certificate, key != nullptr ? key : certificate,
        Variable(TSslVariables::KEY_PASSWORD), true);
    // The CA folder has no constructor parameter, so it is set after construction.
    config->SetCAPath(caPath);
    return config;
}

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
    // The old phrase is cleansed before any new storage is made.
    WipePassword();
    // Reserved first so that the phrase is written once, never into a buffer left behind by growth.
    std::string fresh;
    size_t length = password != nullptr ? std::char_traits<char>::length(password) : 0;
    fresh.reserve(length);
    fresh.assign(password != nullptr ? password : "", length);
    // Swapping hands m_password the new buffer and leaves fresh with the emptied old one.
    m_password.swap(fresh);
}

void CSslCertificateFiles::WipePassword() {
    if (!m_password.empty()) {
        // OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop as a dead store,
        // unlike a plain memset before clear.
        OPENSSL_cleanse(&m_password[0], m_password.size());
    }
    m_password.clear();
}

} // namespace varno_nkt
