/*
 * Drives the SSL factory's client and server against each other, using certificates from a test
 * authority. TAcceptOne accepts one peer on its own thread while Connect runs the client on the
 * test thread, and Join hands back the server's channel. Transfer then moves bytes between the two
 * non-blocking channels by alternating a write with a short poll and a read. Cases that must be
 * refused run in a child process through RunInChild, whose output must stay empty. TVersionServer,
 * a bare OpenSSL server pinned to one protocol version, covers version refusal, and a listener
 * that never answers covers the handshake timeout.
 */
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "sslnetwork/SslCertificateConfig.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "support/ChildProcess.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

using namespace varno_nkt;
using korv_test::CTestPki;
using korv_test::RunInChild;

namespace {

// Bound on every wait for a peer, so a failure ends a test instead of hanging it.
constexpr int kWaitMs = 5000;
// The exact last error a client reports when its handshake is refused, as the refusal tests expect
// it.
constexpr char kHandshakeFailed[] = "client SSL_new error";

// True only when poll reports the one descriptor ready; a timeout and an error both give false.
bool WaitFor(int fd, short events, int ms) {
    pollfd p = {fd, events, 0};
    return poll(&p, 1, ms) == 1;
}

std::string Location(int port) { return "ssl://127.0.0.1:" + std::to_string(port); }

CTestPki& Pki() {
    static CTestPki pki;
    return pki;
}

std::string PkiPath(const char* file) { return Pki().Path(file); }

// A configuration for a side that presents stem.pem with stem-key.pem and trusts ca.
std::unique_ptr<CSslCertificateFiles> Config(const char* ca, const char* stem, bool verifyPeer) {
    std::string base(stem);
    // Only the server key is opened with the test pass phrase; every other stem gets an empty one.
    // Example: Config("ca.pem", "client", false) gives ca.pem, client.pem, client-key.pem and "".
    const char* password = base == "server" ? CTestPki::kPassword : "";
    // The path strings are temporaries that end with this statement, so the pointers passed are
    // valid only during the call.
    return std::make_unique<CSslCertificateFiles>(
        PkiPath(ca).c_str(), PkiPath((base + ".pem").c_str()).c_str(),
        PkiPath((base + "-key.pem").c_str()).c_str(), password, verifyPeer);
}

// An SSL server of a factory, accepting one peer on a thread of its own.
class TAcceptOne {
public:
    // m_name is declared before m_server, so it exists when its address is passed here. It asks
    // for port 0, and Port reads back the port the tests then connect to.
    explicit TAcceptOne(CNetworkFactory& factory) : m_server(factory.CreateServer(&m_name)) {}
    ~TAcceptOne() { Join(); }
    // Listening means the server was made and has a non-negative descriptor.
    bool IsListening() const { return m_server != nullptr && m_server->GetId() >= 0; }
    int Port() const { return m_name.GetPort(); }
    // The thread waits up to kWaitMs for a connection and only then calls Accept; on timeout the
    // channel stays null.
    void Start() {
        m_thread = std::thread([this] {
            if (WaitFor(m_server->GetId(), POLLIN, kWaitMs)) {
                m_channel.reset(m_server->Accept());
            }
        });
    }
    // The accepted channel, or null.
    std::unique_ptr<CChannel> Join() {
        // Join can run twice, once from the test and once from the destructor. The second call
        // finds nothing to join and returns null, because the channel was already moved out.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return std::move(m_channel);
    }

private:
    CServiceName m_name{"ssl://127.0.0.1:0", true};
    std::unique_ptr<CServerBase> m_server;
    std::unique_ptr<CChannel> m_channel;
    std::thread m_thread;
};

struct TConnectResult {
    std::unique_ptr<CChannel> channel;
    std::string lastError;
};

// lastError is "no client" when no client could be made, and empty when the client reports no
// error.
TConnectResult Connect(CNetworkFactory& factory, int port) {
    CServiceName name(Location(port).c_str(), true);
    std::unique_ptr<CClientBase> client(factory.CreateClient(&name));
    TConnectResult r;
    if (client == nullptr) {
        r.lastError = "no client";
        return r;
    }
    r.channel.reset(client->Connect(&name));
    r.lastError = client->GetLastError() != nullptr ? client->GetLastError() : "";
    return r;
}

// Moves all of data from one channel to the other, both non-blocking, on this thread alone.
std::string Transfer(CChannel& from, CChannel& to, const std::string& data) {
    std::string got;
    size_t sent = 0;
    char buffer[4096];
    // Each turn writes at most 16384 bytes, waits up to 10 ms for input and reads at most 4096. A
    // write of 0 is retried on the next turn, and a read of 0 adds nothing. The loop stops at a
    // negative result, after 100000 turns, or once everything has arrived. It returns what arrived
    // for the caller to compare. Example: 3 MiB needs at least 768 reads.
    for (int turn = 0; turn < 100000 && got.size() < data.size(); ++turn) {
        if (sent < data.size()) {
            int n = from.Write(static_cast<int>(std::min<size_t>(16384, data.size() - sent)),
                               data.data() + sent);
            if (n < 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        WaitFor(to.GetId(), POLLIN, 10);
        int n = to.Read(sizeof buffer, buffer);
        if (n < 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

class SslHandshake : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Pki().IsReady()); }
};

TEST_F(SslHandshake, VerifiedPeersExchangeBytesBothWaysAndKnowEachOthersName) {
    // Both passes use the same files; only the server's verifyPeer flag changes, and with it
    // whether the server learns the client's name.
    for (bool serverVerifies : {true, false}) {
        SCOPED_TRACE(serverVerifies ? "server verifies the client" : "server verifies nobody");
        // The configurations go to the factories as raw pointers, so they are declared first and
        // destroyed after the factories.
        auto serverConfig = Config("ca.pem", "server", serverVerifies);
        auto clientConfig = Config("ca.pem", "client", false);
        CSslNetworkFactory serverFactory, clientFactory;
        serverFactory.SetCertificateConfig(serverConfig.get());
        clientFactory.SetCertificateConfig(clientConfig.get());
        TAcceptOne server(serverFactory);
        ASSERT_TRUE(server.IsListening());
        server.Start();
        TConnectResult near = Connect(clientFactory, server.Port());
        std::unique_ptr<CChannel> far = server.Join();
        ASSERT_NE(near.channel, nullptr) << near.lastError;
        ASSERT_NE(far, nullptr);
        EXPECT_EQ(near.lastError, "");

        ASSERT_NE(near.channel->GetCommonName(), nullptr);
        EXPECT_STREQ(near.channel->GetCommonName(), CTestPki::kServerName);
        if (serverVerifies) {
            ASSERT_NE(far->GetCommonName(), nullptr);
            EXPECT_STREQ(far->GetCommonName(), CTestPki::kClientName);
        } else {
            EXPECT_EQ(far->GetCommonName(), nullptr);
        }
        EXPECT_EQ(near.channel->GetType(), CChannel::CHANNEL_STREAM);
        EXPECT_STREQ(near.channel->GetRemoteName(), "127.0.0.1");
        EXPECT_EQ(near.channel->GetRemotePort(), server.Port());

        char buffer[16];
        // A read with nothing pending returns 0, unlike the -1 of a closed peer checked at the
        // end.
        EXPECT_EQ(far->Read(sizeof buffer, buffer), 0);  // nothing sent yet
        EXPECT_EQ(Transfer(*near.channel, *far, "hello"), "hello");
        EXPECT_EQ(Transfer(*far, *near.channel, "abc"), "abc");
        // More than the socket buffers hold: writes must wait and resume where they stopped.
        std::string bulk(3 << 20, '\0');
        for (size_t i = 0; i < bulk.size(); ++i) {
            // Each byte mixes its position with its 4096-byte block, so a chunk that is lost,
            // repeated or misplaced changes the data.
            bulk[i] = static_cast<char>(i * 7 + i / 4096);
        }
        // EXPECT_TRUE on the comparison keeps a failure from printing 3 MiB.
        EXPECT_TRUE(Transfer(*near.channel, *far, bulk) == bulk);

        // The peer's close is a failed read, not an empty one.
        far.reset();
        int n = 0;
        // Up to 100 polls of 50 ms, repeated while reads still return 0.
        for (int i = 0; i < 100 && n == 0; ++i) {
            WaitFor(near.channel->GetId(), POLLIN, 50);
            n = near.channel->Read(sizeof buffer, buffer);
        }
        EXPECT_EQ(n, -1);
    }
}

// One factory, one context: its client reaches its own server whichever of the two came first.
TEST_F(SslHandshake, OneFactoryServesBothSidesWhicheverCameFirst) {
    for (bool clientFirst : {true, false}) {
        SCOPED_TRACE(clientFirst ? "client first" : "server first");
        // One configuration serves both sides, so the client also presents server.pem.
        auto config = Config("ca.pem", "server", false);
        CSslNetworkFactory factory;
        factory.SetCertificateConfig(config.get());
        // Port 1 only names the early client; nothing connects with it.
        CServiceName early("ssl://127.0.0.1:1", true);
        std::unique_ptr<CClientBase> warmUp;
        if (clientFirst) {
            warmUp.reset(factory.CreateClient(&early));
        }
        TAcceptOne server(factory);
        ASSERT_TRUE(server.IsListening());
        server.Start();
        TConnectResult near = Connect(factory, server.Port());
        std::unique_ptr<CChannel> far = server.Join();
        ASSERT_NE(near.channel, nullptr) << near.lastError;
        ASSERT_NE(far, nullptr);
        EXPECT_EQ(Transfer(*far, *near.channel, "both ways"), "both ways");
    }
}

// A server that cannot prove it is the front asked for is refused, and the refusal prints nothing.
TEST_F(SslHandshake, ServersThatCannotBeTrustedAreRefusedSilently) {
    struct TCase {
        const char* what;
        const char* serverStem;
        const char* clientCa;  // null: no configuration, the system's authorities
    };
    const TCase cases[] = {
        {"certificate for another address", "wrong-ip", "ca.pem"},
        {"certificate of an unknown authority", "stranger", "ca.pem"},
        {"our authority unknown to the system", "server", nullptr},
        {"client trusting only another authority", "server", "other-ca.pem"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs in a child so that anything printed, by the test or the library, lands in r.out,
        // which must stay empty, and a crash shows in the exit code.
        auto r = RunInChild([&c] {
            auto serverConfig = Config("ca.pem", c.serverStem, false);
            std::unique_ptr<CSslCertificateFiles> clientConfig;
            CSslNetworkFactory serverFactory, clientFactory;
            serverFactory.SetCertificateConfig(serverConfig.get());
            if (c.clientCa != nullptr) {
                clientConfig = Config(c.clientCa, "client", false);
                clientFactory.SetCertificateConfig(clientConfig.get());
            }
            TAcceptOne server(serverFactory);
            if (!server.IsListening()) {
                printf("not listening\n");
                return;
            }
            server.Start();
            TConnectResult near = Connect(clientFactory, server.Port());
            std::unique_ptr<CChannel> far = server.Join();
            // The only accepted result: neither side has a channel, and the client's error is
            // exactly kHandshakeFailed.
            if (near.channel != nullptr || far != nullptr || near.lastError != kHandshakeFailed) {
                printf("accepted: client %d server %d error %s\n", near.channel != nullptr,
                       far != nullptr, near.lastError.c_str());
            }
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
    }
}

// A plain TLS server of the library itself, limited to one protocol version.
class TVersionServer {
public:
    // Binds port 0 so the system picks a port, read back with getsockname. On failure the
    // constructor returns with no context and no thread, leaving the server unready.
    explicit TVersionServer(int version) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            return;
        }
        m_port = ntohs(sa.sin_port);
        m_context = SSL_CTX_new(TLS_server_method());
        // Equal minimum and maximum pin the server to the one version under test.
        SSL_CTX_set_min_proto_version(m_context, version);
        SSL_CTX_set_max_proto_version(m_context, version);
        // Old versions need the weakest security level to be offered at all.
        SSL_CTX_set_cipher_list(m_context, "DEFAULT:@SECLEVEL=0");
        // With no callback set, OpenSSL's default password callback takes this userdata as the
        // pass phrase for server-key.pem.
        SSL_CTX_set_default_passwd_cb_userdata(m_context, const_cast<char*>(CTestPki::kPassword));
        m_ready = SSL_CTX_use_certificate_file(m_context, PkiPath("server.pem").c_str(),
                                               SSL_FILETYPE_PEM) == 1 &&
                  SSL_CTX_use_PrivateKey_file(m_context, PkiPath("server-key.pem").c_str(),
                                              SSL_FILETYPE_PEM) == 1;
        // The thread starts even when loading failed, so each test asserts readiness first.
        m_thread = std::thread([this] { Serve(); });
    }
    ~TVersionServer() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        SSL_CTX_free(m_context);
        close(m_listener);
    }
    bool IsReady() const { return m_ready; }
    int Port() const { return m_port; }

private:
    // Serves one connection: a handshake, three bytes, then a read that lasts until the client
    // goes or the timeout passes.
    void Serve() {
        if (!WaitFor(m_listener, POLLIN, kWaitMs)) {
            return;
        }
        int s = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            return;
        }
        // Five-second limits on the accepted socket, so a stalled client cannot keep the
        // destructor's join waiting.
        timeval limit = {5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, s);
        if (SSL_accept(ssl) == 1) {
            SSL_write(ssl, "raw", 3);
            char buffer[16];
            SSL_read(ssl, buffer, sizeof buffer);  // until the client goes
        }
        SSL_free(ssl);
        close(s);
    }

    int m_listener = -1;
    int m_port = 0;
    SSL_CTX* m_context = nullptr;
    bool m_ready = false;
    std::thread m_thread;
};

TEST_F(SslHandshake, ServersBelowTls12AreRefused) {
    struct TCase {
        int version;
        bool connects;
    };
    // Only TLS 1.2 is expected to connect; TLS 1.1 and 1.0 must fail with kHandshakeFailed.
    const TCase cases[] = {{TLS1_2_VERSION, true}, {TLS1_1_VERSION, false},
                           {TLS1_VERSION, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.version);
        auto clientConfig = Config("ca.pem", "client", false);
        CSslNetworkFactory clientFactory;
        clientFactory.SetCertificateConfig(clientConfig.get());
        TVersionServer server(c.version);
        ASSERT_TRUE(server.IsReady());
        TConnectResult near = Connect(clientFactory, server.Port());
        if (!c.connects) {
            EXPECT_EQ(near.channel, nullptr);
            EXPECT_EQ(near.lastError, kHandshakeFailed);
            continue;
        }
        ASSERT_NE(near.channel, nullptr) << near.lastError;
        char buffer[16];
        int n = 0;
        for (int i = 0; i < 100 && n == 0; ++i) {
            WaitFor(near.channel->GetId(), POLLIN, 50);
            n = near.channel->Read(sizeof buffer, buffer);
        }
        // Only a positive n is used as a length, so a failed read compares as empty.
        EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "raw");
    }
}

// A listener that takes the connection but never answers the client's hello.
TEST_F(SslHandshake, SilentServerEndsTheHandshakeWithTheTimeoutText) {
    // The socket listens but never accepts, so the system completes the TCP connection while no
    // server hello ever comes.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    auto clientConfig = Config("ca.pem", "client", false);
    CSslNetworkFactory clientFactory;
    clientFactory.SetCertificateConfig(clientConfig.get());
    TConnectResult near = Connect(clientFactory, ntohs(sa.sin_port));
    EXPECT_EQ(near.channel, nullptr);
    EXPECT_EQ(near.lastError, "Can not connect to SSL server due to timeout");
    close(listener);
}

} // namespace
