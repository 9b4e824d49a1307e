#include "event/EventMonitor.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "sslnetwork/SslCertificateConfig.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslServer.h"
#include "support/TestPki.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpNetworkFactory.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::CTestPki;

namespace {

// Keeps each monitor line's text in order; the file, line and flag arguments are ignored.
struct TCaptureSink : CMonitorSink {
    std::vector<std::string> lines;
    void Write(const char*, int, const char* text, bool) override { lines.push_back(text); }
};

// Installs a monitor sink for the life of the object.
struct TSinkScope {
    TCaptureSink sink;
    // The destructor clears the global settings, so no later report reaches this sink after it is
    // destroyed.
    TSinkScope() { MonitorSettings() = {&sink, LOG_DEBUG, false}; }
    ~TSinkScope() { MonitorSettings() = {nullptr, 0, false}; }
};

// A function-local static, so the PKI is built on first use and shared by every test in the
// process.
CTestPki& Pki() {
    static CTestPki pki;
    return pki;
}

TEST(SslNetworkFactory, LoadedChainAsksSslBeforeTcpAndStartsWithoutConfiguration) {
    CNetworkFactory* head = CNetworkFactory::GetInstance();
    auto* ssl = dynamic_cast<CSslNetworkFactory*>(head);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(ssl->GetCertificateConfig(), nullptr);
    int tcpAt = -1;
    int length = 0;
    // Walks the chain through GetNext, stopping at 16 links. tcpAt ends as the last TCP position
    // and length as the chain length. For example, ssl, tcp, terminal gives tcpAt=1 and length=3,
    // so tcpAt equals length-2.
    for (CNetworkFactory* f = head; f != nullptr && length < 16; f = f->GetNext(), ++length) {
        if (dynamic_cast<CTcpNetworkFactory*>(f) != nullptr) {
            tcpAt = length;
        }
    }
    EXPECT_GT(tcpAt, 0);
    EXPECT_EQ(tcpAt, length - 2);  // then only the terminal factory

    CServiceName sslName("ssl://127.0.0.1:1", true);
    std::unique_ptr<CClientBase> sslClient(head->CreateClient(&sslName));
    EXPECT_NE(dynamic_cast<CSslClient*>(sslClient.get()), nullptr);
    CServiceName tcpName("tcp://127.0.0.1:1", true);
    std::unique_ptr<CClientBase> tcpClient(head->CreateClient(&tcpName));
    ASSERT_NE(dynamic_cast<CTcpClient*>(tcpClient.get()), nullptr);
    EXPECT_EQ(dynamic_cast<CSslClient*>(tcpClient.get()), nullptr);
}

// One context per factory, whichever side asks first; never below TLS 1.2.
TEST(SslNetworkFactory, FirstRequestMakesTheOneContextOfTheFactory) {
    // Each order uses a fresh factory, so whichever side is created first is the one that makes
    // the context.
    for (bool clientFirst : {true, false}) {
        SCOPED_TRACE(clientFirst ? "client first" : "server first");
        CSslNetworkFactory factory;
        EXPECT_EQ(factory.GetContext(), nullptr);
        CServiceName clientName("ssl://127.0.0.1:1", true);
        // Port 0 leaves the choice to the system; the server writes the chosen port back into
        // serverName, which is checked at the end.
        CServiceName serverName("ssl://127.0.0.1:0", true);
        std::unique_ptr<CClientBase> client;
        std::unique_ptr<CServerBase> server;
        if (clientFirst) {
            client.reset(factory.CreateClient(&clientName));
        } else {
            server.reset(factory.CreateServer(&serverName));
        }
        SSL_CTX* first = factory.GetContext();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(SSL_CTX_get_min_proto_version(first), TLS1_2_VERSION);
        // Without a configuration the context itself demands nothing of a peer.
        EXPECT_EQ(SSL_CTX_get_verify_mode(first), SSL_VERIFY_NONE);
        if (clientFirst) {
            server.reset(factory.CreateServer(&serverName));
        } else {
            client.reset(factory.CreateClient(&clientName));
        }
        // The second side gets the same context pointer, not a new one.
        EXPECT_EQ(factory.GetContext(), first);
        ASSERT_NE(dynamic_cast<CSslClient*>(client.get()), nullptr);
        ASSERT_NE(dynamic_cast<CSslServer*>(server.get()), nullptr);
        EXPECT_GE(server->GetId(), 0);
        EXPECT_GT(serverName.GetPort(), 0);
    }
}

TEST(SslNetworkFactory, ServerThatCannotListenIsNotHandedOut) {
    CSslNetworkFactory factory;
    // CreateServer gives null when the server cannot listen on the named host.
    CServiceName noHost("ssl://nowhere:0", true);
    EXPECT_EQ(factory.CreateServer(&noHost), nullptr);
}

// Each loading fault is reported with its file and stops the loading there; the factory still
// hands out its client.
TEST(SslNetworkFactory, CertificateLoadingReportsTheFileThatFailed) {
    ASSERT_TRUE(Pki().IsReady());
    auto path = [](const char* file) { return Pki().Path(file); };
    const std::string missing = path("missing.pem");
    struct TCase {
        std::string ca, certificate, key, password;
        bool verify;
        std::string report;  // empty: none expected
    };
    // The first two cases load cleanly, the second without a pass phrase and without peer checks.
    // Each later case breaks one file or the pass phrase and expects exactly one report naming
    // that file.
    const TCase cases[] = {
        {path("ca.pem"), path("server.pem"), path("server-key.pem"), CTestPki::kPassword, true,
         ""},
        {path("ca.pem"), path("wrong-ip.pem"), path("wrong-ip-key.pem"), "", false, ""},
        {missing, path("server.pem"), path("server-key.pem"), CTestPki::kPassword, false,
         "nkt_frame 2 SSL_CTX_load_verify_locations [" + missing + "] error\n"},
        {path("ca.pem"), missing, path("server-key.pem"), CTestPki::kPassword, false,
         "nkt_frame 2 SSL_CTX_use_certificate_file [" + missing + "] error\n"},
        {path("ca.pem"), path("server.pem"), path("server-key.pem"), "wrong phrase", false,
         "nkt_frame 2 SSL_CTX_use_PrivateKey_file [" + path("server-key.pem") + "] error\n"},
        // The library already refuses a key of another certificate when loading it.
        {path("ca.pem"), path("server.pem"), path("client-key.pem"), "", false,
         "nkt_frame 2 SSL_CTX_use_PrivateKey_file [" + path("client-key.pem") + "] error\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.certificate + " " + c.key + " " + c.password);
        CSslCertificateFiles config(c.ca.c_str(), c.certificate.c_str(), c.key.c_str(),
                                    c.password.c_str(), c.verify);
        CSslNetworkFactory factory;
        factory.SetCertificateConfig(&config);
        CServiceName name("ssl://127.0.0.1:1", true);
        // The sink is installed after SetCertificateConfig, so only reports made during
        // CreateClient are captured.
        TSinkScope scope;
        std::unique_ptr<CClientBase> client(factory.CreateClient(&name));
        EXPECT_NE(client, nullptr);
        std::vector<std::string> loadReports;
        for (const std::string& line : scope.sink.lines) {
            // Only lines that start with "nkt_frame " count as loading reports.
            if (line.rfind("nkt_frame ", 0) == 0) {
                loadReports.push_back(line);
            }
        }
        if (c.report.empty()) {
            // The streamed front() is evaluated only when the expectation fails, which is when the
            // vector has an element.
            EXPECT_TRUE(loadReports.empty()) << loadReports.front();
        } else {
            EXPECT_EQ(loadReports, std::vector<std::string>{c.report});
        }
        // The context exists even after a loading fault, and its verify mode follows only the
        // config's verify flag.
        ASSERT_NE(factory.GetContext(), nullptr);
        EXPECT_EQ(SSL_CTX_get_verify_mode(factory.GetContext()),
                  c.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE);
    }
}

TEST(SslNetworkFactory, PassPhraseIsCutToTheBufferAndTerminatedInIt) {
    // Empty file names are enough here because the callback reads only the password.
    CSslCertificateFiles config("", "", "", "secret", false);
    CSslNetworkFactory factory;
    factory.SetCertificateConfig(&config);
    struct TCase {
        CSslNetworkFactory* factory;
        int size;
        std::string text;
    };
    CSslNetworkFactory bare;
    // Size 7 fits "secret" and its terminator, returning 6. Size 4 cuts it to "sec" plus '\0',
    // returning 3. Size 1 holds only the terminator. A factory without a config, or null user
    // data, gives an empty string and 0.
    const TCase cases[] = {
        {&factory, 64, "secret"}, {&factory, 7, "secret"}, {&factory, 4, "sec"},
        {&factory, 1, ""},        {&bare, 64, ""},         {nullptr, 64, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.size);
        // 65 bytes, so buffer[c.size] exists even for size 64. The 'x' fill shows whether anything
        // was written past the given size.
        char buffer[65];
        memset(buffer, 'x', sizeof buffer);
        int n = CSslNetworkFactory::PasswordCallback(buffer, c.size, 0, c.factory);
        EXPECT_EQ(n, static_cast<int>(c.text.size()));
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the buffer
    }
    // The callback reads the config's password at each call, so a change made after
    // SetCertificateConfig is seen.
    config.SetPassword("other");
    char buffer[16];
    EXPECT_EQ(CSslNetworkFactory::PasswordCallback(buffer, sizeof buffer, 0, &factory), 5);
    EXPECT_STREQ(buffer, "other");
}

} // namespace
