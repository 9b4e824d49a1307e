// The network factory of the "ssl" channel word: owns the one TLS context that all its clients
// and servers share.
#pragma once

#include "network/NetworkFactory.h"

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <string>

namespace varno_nkt {

class CSslCertificateConfig;
class CSslCertificateFiles;

class CSslNetworkFactory : public CNetworkFactory {
public:
    // Initialises the TLS library; no context and no certificate configuration yet.
    CSslNetworkFactory();
    ~CSslNetworkFactory() override;

    // Creates the process's one ssl factory and puts it at the head of the chain; load time only.
    static void RegisterStatic();
    // In a fork child: a fresh lock for the context, for a thread of the parent may have held
    // the old one while it made the context.
    static void RenewInForkChild();

    CServerBase* CreateServer(CServiceName* serviceName) override;
    CClientBase* CreateClient(CServiceName* serviceName) override;

    // Not owned. Takes effect when the context is made, at the first client or server. Without
    // one, a client context takes the settings of the environment (CSslCertificateFiles::
    // FromEnvironment), and without those the system's authorities.
    void SetCertificateConfig(CSslCertificateConfig* config) { m_config = config; }
    CSslCertificateConfig* GetCertificateConfig() const { return m_config; }
    // The ciphers a server context allows (TLS 1.2 and below); read when the context is made.
    void SetCipherList(const char* ciphers) { m_cipherList = ciphers != nullptr ? ciphers : ""; }
    // Null until the first client or server.
    SSL_CTX* GetContext() const { return m_context; }

    // The pass-phrase callback of the context: the configuration's pass phrase, cut to the
    // buffer and terminated within it; the empty text without a configuration.
    static int PasswordCallback(char* buffer, int size, int flag, void* factory);

    enum { RAND_SEED_COUNT = 100 };
    static constexpr const char* DEFAULT_CIPHER_LIST = "HIGH:!aNULL:!eNULL:!MD5:!RC4";

private:
    SSL_CTX* Context(bool client);
    SSL_CTX* MakeContext(bool client);
    // The configuration the context is made with: the one set, or the environment's.
    CSslCertificateConfig* ActiveConfig() const;
    // 0, or -1 to -4 for the file that failed (reported to the event monitor, and printed once
    // with the reason).
    int LoadCertificates(SSL_CTX* context, CSslCertificateConfig* config);

    std::mutex* m_pContextLock = new std::mutex;
    SSL_CTX* m_context = nullptr;
    // A configured file could not be loaded: clients fail their attempts without connecting,
    // rather than offer a certificate without its key.
    bool m_bUnusable = false;
    CSslCertificateConfig* m_config = nullptr;
    std::unique_ptr<CSslCertificateFiles> m_environment;
    std::string m_cipherList = DEFAULT_CIPHER_LIST;
};

} // namespace varno_nkt
