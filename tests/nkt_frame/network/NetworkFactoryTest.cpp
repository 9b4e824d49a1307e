/*
 * Tests the chain of network factories, in which each factory asked for a client or server either
 * serves a name with its own channel word or leaves the request to the factories behind it, with
 * tcp and then one more factory at the end. Recording factories append their word to a trail
 * string each time they are asked, so a test can see which factories were visited and in what
 * order. Answer takes ownership of whatever came back and reduces it to a word. Tests that
 * register factories into the process-wide chain run inside RunInChild, so those registrations end
 * with the child, and their output is compared with line numbers masked.
 */
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "support/ChildProcess.h"
#include "support/OutputText.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "tcpnetwork/TcpServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace varno_nkt;
using korv_test::MaskLineNumbers;
using korv_test::RunInChild;

namespace {

// Printed once for each request whose channel word no factory serves; MaskLineNumbers has already
// turned the real line number into N.
const std::string kUnknown = "RuntimeError:Unknown channel in CServiceName in line N of file "
                             "nkt_frame/source/network/NetworkFactory.cpp\n";

// Rises and falls with TFakeClient's constructor and destructor, so a value of zero after Connect
// shows that the factory deleted the client.
int g_liveClients = 0;

// Never reads anything and reports every written byte as taken; it exists only so that a
// successful fake Connect has a channel to return.
struct TFakeChannel : CChannel {
    TFakeChannel() : CChannel(CHANNEL_STREAM, -1) {}
    ~TFakeChannel() override { Disconnect(); }
    int ReadImp(int, char*) override { return 0; }
    int WriteImp(int length, const char*) override { return length; }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }
};

struct TFakeClient : CClientBase {
    explicit TFakeClient(const char* word, bool succeed) : word(word), succeed(succeed) {
        ++g_liveClients;
    }
    ~TFakeClient() override { --g_liveClients; }
    // succeed chooses between a new channel and nullptr, so a test can try Connect in both its
    // outcomes.
    CChannel* Connect(CServiceName*) override { return succeed ? new TFakeChannel : nullptr; }
    const char* word;
    bool succeed;
};

struct TFakeServer : CServerBase {
    TFakeServer(CServiceName* name, const char* word) : CServerBase(name), word(word) {}
    CChannel* Accept() override { return nullptr; }
    int GetId() override { return -1; }
    const char* word;
};

// Serves one word and writes each word it was asked about into the trail.
struct TRecordingFactory : CNetworkFactory {
    // The trail belongs to the test, which clears it before each request; appending happens before
    // the Serves check, so every factory asked leaves its mark, even when it passes the request
    // on.
    TRecordingFactory(const char* word, std::string* trail, bool succeed = true)
        : word(word), trail(trail), succeed(succeed) {}
    CClientBase* CreateClient(CServiceName* name) override {
        *trail += std::string(word) + ",";
        return Serves(name, word) ? new TFakeClient(word, succeed)
                                  : CNetworkFactory::CreateClient(name);
    }
    CServerBase* CreateServer(CServiceName* name) override {
        *trail += std::string(word) + ",";
        return Serves(name, word) ? new TFakeServer(name, word)
                                  : CNetworkFactory::CreateServer(name);
    }
    const char* word;
    std::string* trail;
    bool succeed;
};

// The word of the client or server that answered, "tcp" for the real one, "-" for none.
template <class TFake, class TReal, class T> std::string Answer(T* made) {
    std::unique_ptr<T> owned(made);
    if (made == nullptr) {
        return "-";
    }
    if (auto* fake = dynamic_cast<TFake*>(made)) {
        return fake->word;
    }
    return dynamic_cast<TReal*>(made) != nullptr ? "tcp" : "?";
}

TEST(NetworkFactory, LoadedChainEndsWithTcpThenTerminal) {
    // The factories registered after tcp stand in front of it.
    CNetworkFactory* f = CNetworkFactory::GetInstance();
    // The limit of 8 steps stops the walk even if the chain never reaches the tcp factory.
    for (int i = 0; i < 8 && f != nullptr && dynamic_cast<CTcpNetworkFactory*>(f) == nullptr; ++i) {
        f = f->GetNext();
    }
    ASSERT_NE(dynamic_cast<CTcpNetworkFactory*>(f), nullptr);
    ASSERT_NE(f->GetNext(), nullptr);
    EXPECT_EQ(f->GetNext()->GetNext(), nullptr);
}

TEST(NetworkFactory, LaterFactoriesAreAskedFirstAndEachWordStopsAtItsOwn) {
    auto r = RunInChild([] {
        std::string trail;
        // Registered in load order: the chain then asks ssl, multi, udp, tcp.
        static TRecordingFactory udp("udp", &trail), multi("multi", &trail), ssl("ssl", &trail);
        udp.Register();
        multi.Register();
        ssl.Register();
        ssl.Register();  // a second registration must not loop the chain
        CNetworkFactory* chain = CNetworkFactory::GetInstance();
        const char* locations[] = {"ssl://127.0.0.1:1", "udp://127.0.0.1:1", "tcp://127.0.0.1:1",
                                   "TCP://127.0.0.1:1", "nope://127.0.0.1:1"};
        for (const char* location : locations) {
            CServiceName name(location, true);
            trail.clear();
            std::string client = Answer<TFakeClient, CTcpClient>(chain->CreateClient(&name));
            printf("client %s: %s %s\n", location, client.c_str(), trail.c_str());
            trail.clear();
            std::string server = Answer<TFakeServer, CTcpServer>(chain->CreateServer(&name));
            printf("server %s: %s %s\n", location, server.c_str(), trail.c_str());
        }
    });
    EXPECT_EQ(r.exitCode, 0);
    // TCP in capitals is served by no factory, so the word match is case-sensitive. The trail
    // never shows tcp because only the recording factories write to it.
    EXPECT_EQ(MaskLineNumbers(r.out), "client ssl://127.0.0.1:1: ssl ssl,\n"
                                      "server ssl://127.0.0.1:1: ssl ssl,\n"
                                      "client udp://127.0.0.1:1: udp ssl,multi,udp,\n"
                                      "server udp://127.0.0.1:1: udp ssl,multi,udp,\n"
                                      "client tcp://127.0.0.1:1: tcp ssl,multi,udp,\n"
                                      "server tcp://127.0.0.1:1: tcp ssl,multi,udp,\n" +
                                          kUnknown + "client TCP://127.0.0.1:1: - ssl,multi,udp,\n" +
                                          kUnknown + "server TCP://127.0.0.1:1: - ssl,multi,udp,\n" +
                                          kUnknown + "client nope://127.0.0.1:1: - ssl,multi,udp,\n" +
                                          kUnknown + "server nope://127.0.0.1:1: - ssl,multi,udp,\n");
}

TEST(NetworkFactory, MissingOrMalformedNamesAreRefusedWithoutAFurtherLine) {
    auto r = RunInChild([] {
        CNetworkFactory* chain = CNetworkFactory::GetInstance();
        // With a single slash the location is invalid, and the parse prints its own error. The
        // "---" marker keeps that error out of the comparison, so the expected line of 1s shows
        // that the six calls returned null and printed nothing more.
        CServiceName malformed("tcp:/127.0.0.1:1", true);
        printf("---\n");
        printf("%d", chain->CreateClient(&malformed) == nullptr);
        printf("%d", chain->CreateServer(&malformed) == nullptr);
        printf("%d", chain->Connect(&malformed) == nullptr);
        printf("%d", chain->CreateClient(nullptr) == nullptr);
        printf("%d", chain->CreateServer(nullptr) == nullptr);
        printf("%d\n", chain->Connect(nullptr) == nullptr);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.substr(r.out.find("---")), "---\n111111\n");
}

// Connect is called on a lone factory rather than on the chain, so nothing is registered and no
// child process is needed.
TEST(NetworkFactory, ConnectDeletesTheClientWhetherOrNotItConnected) {
    std::string trail;
    CServiceName name("fake://127.0.0.1:1", true);
    TRecordingFactory failing("fake", &trail, false);
    EXPECT_EQ(failing.Connect(&name), nullptr);
    EXPECT_EQ(g_liveClients, 0);
    TRecordingFactory working("fake", &trail, true);
    std::unique_ptr<CChannel> channel(working.Connect(&name));
    EXPECT_NE(channel, nullptr);
    EXPECT_EQ(g_liveClients, 0);
}

TEST(NetworkFactory, TcpServerFromTheChainListensOrIsNotHandedOut) {
    // Port 0 lets the system pick a free port, and the test expects the name's port to be positive
    // once the server is handed out.
    CServiceName good("tcp://127.0.0.1:0", true);
    std::unique_ptr<CServerBase> server(CNetworkFactory::GetInstance()->CreateServer(&good));
    ASSERT_NE(server, nullptr);
    EXPECT_GE(server->GetId(), 0);
    EXPECT_GT(good.GetPort(), 0);
    // localhost is not a dotted address, so the tcp server refuses it and the chain returns null
    // rather than a server that does not listen.
    CServiceName badHost("tcp://localhost:0", true);
    EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&badHost), nullptr);
}

} // namespace
