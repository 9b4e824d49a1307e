/*
 * Serves service names that carry the "ssl" word with TLS servers and clients, and passes every
 * other name to the base factory. One SSL_CTX is made lazily under a mutex by the first request,
 * for that request's side, and is then shared by every later client and server. Making it loads
 * certificates from the set configuration or, for a client without one, from the environment; a
 * failed load marks the factory unusable, and each new client is told so. The pass-phrase callback
 * reaches the same active configuration through the factory pointer stored as the context's user
 * data.
 */
#include "sslnetwork/SslNetworkFactory.h"

#include "event/EventMonitor.h"
#include "event/PrintedTexts.h"
#include "platform/Descriptor.h"
#include "platform/ForkRenewal.h"
#include "platform/Random.h"
#include "platform/Socket.h"
#include "sslnetwork/SslCertificateConfig.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslServer.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace varno_nkt {

namespace {

constexpr char kWord[] = "ssl";
constexpr char kEventName[] = "nkt_frame";

void ReportLoad(const char* format, const char* file) {
    CEventMonitor::Instance().Report(LOG_CRITICAL, kEventName, format, file);
}

// The TLS library's reason for the oldest error it queued: the cause, not the layers above it.
std::string LibraryText() {
    // Peek leaves the error queue intact; MakeContext clears it afterwards.
    unsigned long error = ERR_peek_error();
    if (error == 0) {
        return text::kSslFileNoReason;
    }
    const char* reason = ERR_reason_error_string(error);
    if (reason != nullptr) {
        return reason;
    }
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    return buffer;
}

// Told once, when the context is made: every later attempt would fail the same way.
void PrintUnusable(const char* variable, const char* file, bool folder) {
    // Probes the path directly first, so an operating-system reason such as a missing file takes
    // priority; the library's reason is used only when the path opens.
    std::string reason;
    if (folder) {
        DIR* dir = OpenFolder(file);
        if (dir == nullptr) {
            reason = SocketErrorText(errno);
        } else {
            closedir(dir);
        }
    } else {
        // O_NONBLOCK keeps the probe from blocking on a special file such as a FIFO.
        const int fd = OpenDescriptor(file, O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            reason = SocketErrorText(errno);
        } else {
            close(fd);
        }
    }
    if (reason.empty()) {
        reason = LibraryText();
    }
    PrintLine(text::kSslFileUnreadableLine, variable, Printable(file).c_str(),
              Printable(reason).c_str());
}

// Extra seed input only: the generator seeds itself from the system.
void SeedFromRuntime() {
    // Fills RAND_SEED_COUNT, 100, ints from CRandom and mixes all of them in.
    CRandom random;
    int numbers[CSslNetworkFactory::RAND_SEED_COUNT];
    for (int& n : numbers) {
        n = random.Next();
    }
    RAND_seed(numbers, sizeof numbers);
}

} // namespace

CSslNetworkFactory::CSslNetworkFactory() {
    // No clean-up at exit: the connect thread may still be inside the library then. The rest of
    // the set-up (configuration, error texts) costs megabytes and waits for the first context.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

CSslNetworkFactory::~CSslNetworkFactory() {
    SSL_CTX_free(m_context);
    delete m_pContextLock;
}

namespace {

// Never destroyed: the connect thread may outlive static destruction.
CSslNetworkFactory* Instance() {
    static CSslNetworkFactory* factory = new CSslNetworkFactory;
    return factory;
}

} // namespace

void CSslNetworkFactory::RegisterStatic() { Instance()->Register(); }

void CSslNetworkFactory::RenewInForkChild() { ReplaceInForkChild(Instance()->m_pContextLock); }

CServerBase* CSslNetworkFactory::CreateServer(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateServer(serviceName);
    }
    // The server shares whatever context came first; if a client made it, it is a client-method
    // context.
    CSslServer* server = new CSslServer(serviceName, Context(false));
    // A negative id means the listening socket could not be set up, so the half-made server is
    // dropped.
    if (server->GetId() < 0) {
        delete server;
        return nullptr;
    }
    return server;
}

CClientBase* CSslNetworkFactory::CreateClient(CServiceName* serviceName) {
    if (!Serves(serviceName, kWord)) {
        return CNetworkFactory::CreateClient(serviceName);
    }
    SSL_CTX* context = Context(true);
    // The lock is taken again so that m_bUnusable is read after context creation has finished.
    std::lock_guard<std::mutex> hold(*m_pContextLock);
    return new CSslClient(context, !m_bUnusable);
}

SSL_CTX* CSslNetworkFactory::Context(bool client) {
    std::lock_guard<std::mutex> hold(*m_pContextLock);
    if (m_context == nullptr) {
        // A null result is not stored as made, so the next request tries again.
        m_context = MakeContext(client);
    }
    return m_context;
}

SSL_CTX* CSslNetworkFactory::MakeContext(bool client) {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    SSL_CTX* context = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
    if (context == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    // Protocols older than TLS 1.2 are refused on both sides.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_default_passwd_cb(context, PasswordCallback);
    // The factory pointer becomes the callback's user data, so PasswordCallback can find
    // ActiveConfig.
    SSL_CTX_set_default_passwd_cb_userdata(context, this);
    if (client) {
        SeedFromRuntime();
    }
    // The environment is read once, only for a client context and only when no configuration was
    // set.
    if (client && m_config == nullptr) {
        m_environment = CSslCertificateFiles::FromEnvironment();
    }
    // Any nonzero code from LoadCertificates marks the factory unusable.
    m_bUnusable = LoadCertificates(context, ActiveConfig()) != 0;
    // The cipher list applies only to a server context, and a rejected list is only reported.
    if (!client && SSL_CTX_set_cipher_list(context, m_cipherList.c_str()) != 1) {
        ReportLoad("SSL_CTX_set_cipher_list [%s] error\n", m_cipherList.c_str());
    }
    // Leftover errors are cleared so that a later ERR_peek_error on this thread does not find
    // them.
    ERR_clear_error();
    return context;
}

CSslCertificateConfig* CSslNetworkFactory::ActiveConfig() const {
    return m_config != nullptr ? m_config : m_environment.get();
}

int CSslNetworkFactory::LoadCertificates(SSL_CTX* context, CSslCertificateConfig* config) {
    // Clients check the server against the system's authorities unless the configuration names
    // its own.
    const char* ca = config != nullptr ? config->GetCAFile() : "";
    const char* caPath = config != nullptr ? config->GetCAPath() : "";
    // Without a configuration both paths are empty, so the system's default authorities are used.
    if (ca[0] == '\0' && caPath[0] == '\0') {
        SSL_CTX_set_default_verify_paths(context);
    }
    if (config == nullptr) {
        return 0;
    }
    if (config->IsVerifyPeer()) {
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    // A folder is only searched at the handshake, so one that cannot be read is caught here.
    bool folderReadable = true;
    // An unreadable folder is caught now, since the library would only search it during the
    // handshake.
    if (caPath[0] != '\0') {
        DIR* dir = OpenFolder(caPath);
        folderReadable = dir != nullptr;
        if (dir != nullptr) {
            closedir(dir);
        }
    }
    if ((ca[0] != '\0' || caPath[0] != '\0') &&
        (!folderReadable ||
         SSL_CTX_load_verify_locations(context, ca[0] != '\0' ? ca : nullptr,
                                       caPath[0] != '\0' ? caPath : nullptr) != 1)) {
        ReportLoad("SSL_CTX_load_verify_locations [%s] error\n", ca[0] != '\0' ? ca : caPath);
        // Decides which variable to blame. With a CA file set and a readable folder, the file
        // failed to load; otherwise the folder did, for example when the file is set but the
        // folder cannot be opened.
        bool file = ca[0] != '\0' && folderReadable;
        PrintUnusable(file ? TSslVariables::CA_FILE : TSslVariables::CA_PATH, file ? ca : caPath,
                      !file);
        return -1;
    }
    const char* certificate = config->GetCertificateFile();
    const char* key = config->GetPrivateKeyFile();
    // A side without a certificate of its own (a client that the front does not ask for one).
    if (certificate[0] == '\0' && key[0] == '\0') {
        return 0;
    }
    if (SSL_CTX_use_certificate_file(context, certificate, SSL_FILETYPE_PEM) != 1) {
        ReportLoad("SSL_CTX_use_certificate_file [%s] error\n", certificate);
        PrintUnusable(TSslVariables::CERT_FILE, certificate, false);
        return -2;
    }
    if (SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1) {
        ReportLoad("SSL_CTX_use_PrivateKey_file [%s] error\n", key);
        PrintUnusable(TSslVariables::KEY_FILE, key, false);
        return -3;
    }
    // Checks that the loaded key belongs to the loaded certificate.
    if (SSL_CTX_check_private_key(context) != 1) {
        CEventMonitor::Instance().Report(LOG_CRITICAL, kEventName, "SSL_CTX_check_private_key error\n");
        PrintUnusable(TSslVariables::KEY_FILE, key, false);
        return -4;
    }
    return 0;
}

int CSslNetworkFactory::PasswordCallback(char* buffer, int size, int, void* factory) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    CSslCertificateConfig* config =
        factory != nullptr ? static_cast<CSslNetworkFactory*>(factory)->ActiveConfig() : nullptr;
    const char* password = config != nullptr ? config->GetPassword() : nullptr;
    // At most size minus 1 bytes are copied, so the terminator always fits. With a size of 8 and a
    // 10-character pass phrase, 7 characters and the NUL are written.
    size_t length = password != nullptr ? strnlen(password, static_cast<size_t>(size) - 1) : 0;
    memcpy(buffer, password != nullptr ? password : "", length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

} // namespace varno_nkt
