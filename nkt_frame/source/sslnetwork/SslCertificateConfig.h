// Where an SSL factory finds its own certificate, private key and trusted authorities, and
// whether it demands the peer's certificate; plus a plain holder of those settings.
#pragma once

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
    // The pass phrase of the private key.
    virtual const char* GetPassword() = 0;
};

// The settings held as texts. The pass phrase is wiped when replaced or released.
class CSslCertificateFiles : public CSslCertificateConfig {
public:
    CSslCertificateFiles(const char* caFile, const char* certificateFile,
                         const char* privateKeyFile, const char* password, bool verifyPeer);
    ~CSslCertificateFiles() override;
    CSslCertificateFiles(const CSslCertificateFiles&) = delete;
    CSslCertificateFiles& operator=(const CSslCertificateFiles&) = delete;

    bool IsVerifyPeer() override { return m_verifyPeer; }
    const char* GetCertificateFile() override { return m_certificateFile.c_str(); }
    const char* GetPrivateKeyFile() override { return m_privateKeyFile.c_str(); }
    const char* GetCAFile() override { return m_caFile.c_str(); }
    const char* GetPassword() override { return m_password.c_str(); }

    void SetPassword(const char* password);

private:
    void WipePassword();

    std::string m_caFile;
    std::string m_certificateFile;
    std::string m_privateKeyFile;
    std::string m_password;
    bool m_verifyPeer;
};

} // namespace varno_nkt
