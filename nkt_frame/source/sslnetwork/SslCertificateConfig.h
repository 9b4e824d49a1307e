// Where an SSL factory finds its own certificate, private key and trusted authorities, and
// whether it demands the peer's certificate; plus a plain holder of those settings.
#pragma once

#include <memory>
#include <string>

namespace varno_nkt {

class CSslCertificateConfig {
public:
    virtual ~CSslCertificateConfig() = default;

    virtual bool IsVerifyPeer() = 0;
    // PEM files.
    virtual const char* GetCertificateFile() = 0;
    virtual const char* GetPrivateKeyFile() = 0;
    virtual const char* GetCAFile() = 0;
    // A folder of trusted certificates named by their hashes; empty: none.
    virtual const char* GetCAPath() { return ""; }
    // The pass phrase of the private key.
    virtual const char* GetPassword() = 0;
};

// The environment variables of the settings; lines about a setting that fails name it by them.
struct TSslVariables {
    static constexpr const char* CA_FILE = "KORV_SSL_CA_FILE";
    static constexpr const char* CA_PATH = "KORV_SSL_CA_PATH";
    static constexpr const char* CERT_FILE = "KORV_SSL_CERT_FILE";
    static constexpr const char* KEY_FILE = "KORV_SSL_KEY_FILE";
    static constexpr const char* KEY_PASSWORD = "KORV_SSL_KEY_PASSWORD";
};

// The settings held as texts. The pass phrase is wiped when replaced or released.
class CSslCertificateFiles : public CSslCertificateConfig {
public:
    CSslCertificateFiles(const char* caFile, const char* certificateFile,
                         const char* privateKeyFile, const char* password, bool verifyPeer);
    ~CSslCertificateFiles() override;
    CSslCertificateFiles(const CSslCertificateFiles&) = delete;
    // The settings given to the process rather than to the program: KORV_SSL_CA_FILE and
    // KORV_SSL_CA_PATH (trusted authorities, instead of the system's), KORV_SSL_CERT_FILE and
    // KORV_SSL_KEY_FILE (a client certificate; the key defaults to the certificate's file) and
    // KORV_SSL_KEY_PASSWORD. Null when none of them is set.
    static std::unique_ptr<CSslCertificateFiles> FromEnvironment();
    CSslCertificateFiles& operator=(const CSslCertificateFiles&) = delete;

    bool IsVerifyPeer() override { return m_verifyPeer; }
    const char* GetCertificateFile() override { return m_certificateFile.c_str(); }
    const char* GetPrivateKeyFile() override { return m_privateKeyFile.c_str(); }
    const char* GetCAFile() override { return m_caFile.c_str(); }
    const char* GetCAPath() override { return m_caPath.c_str(); }
    void SetCAPath(const char* caPath) { m_caPath = caPath != nullptr ? caPath : ""; }
    const char* GetPassword() override { return m_password.c_str(); }

    void SetPassword(const char* password);

private:
    void WipePassword();

    std::string m_caFile;
    std::string m_caPath;
    std::string m_certificateFile;
    std::string m_privateKeyFile;
    std::string m_password;
    bool m_verifyPeer;
};

} // namespace varno_nkt
