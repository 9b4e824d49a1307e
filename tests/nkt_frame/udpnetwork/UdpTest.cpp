#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "support/ChildProcess.h"
#include "support/ReportCapture.h"
#include "support/OutputText.h"
#include "support/UdpPorts.h"
#include "udpnetwork/UdpChannel.h"
#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

using namespace varno_nkt;
using korv_test::FindUdpPortPair;
using korv_test::MaskLineNumbers;
using korv_test::RunInChild;
using korv_test::CReportCapture;

namespace {

constexpr int kWaitMs = 2000;

bool WaitReadable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

std::string Location(const std::string& host, long port) {
    return "udp://" + host + ":" + std::to_string(port);
}

int LocalPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -1;
}

// A plain socket on 127.0.0.1 (port of the system's choice) that sends datagrams where told.
struct TStranger {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    TStranger() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    ~TStranger() { close(fd); }
    void SendTo(int port, const std::string& data) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    int Port() const { return LocalPort(fd); }
};

// A UDP server and a client on the same service name, both from the loaded factory chain.
class UdpPair : public ::testing::Test {
protected:
    void SetUp() override {
        port = FindUdpPortPair();
        ASSERT_NE(port, 0);
        name.reset(new CServiceName(Location("127.0.0.1", port).c_str(), true));
        server.reset(CNetworkFactory::GetInstance()->CreateServer(name.get()));
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(server->GetId(), EVERY_READY_TURN);
        far.reset(server->Accept());
        ASSERT_NE(far, nullptr);
        near.reset(CNetworkFactory::GetInstance()->Connect(name.get()));
        ASSERT_NE(near, nullptr);
    }

    // One datagram, or "<none>" when nothing arrives; "<failed>" when the read fails.
    static std::string ReadOne(CChannel& channel, int size = 256, int waitMs = kWaitMs) {
        std::string buf(static_cast<size_t>(size), '\0');
        if (!WaitReadable(channel.GetId(), waitMs)) {
            return "<none>";
        }
        int n = channel.Read(size, &buf[0]);
        if (n < 0) {
            return "<failed>";
        }
        return n == 0 ? "<dropped>" : buf.substr(0, static_cast<size_t>(n));
    }

    int port = 0;
    std::unique_ptr<CServiceName> name;
    std::unique_ptr<CServerBase> server;
    std::unique_ptr<CChannel> far;   // the server's channel
    std::unique_ptr<CChannel> near;  // the client's channel
};

TEST_F(UdpPair, ExchangeDatagramsOnPortAndPortPlusOne) {
    EXPECT_NE(dynamic_cast<CUdpServer*>(server.get()), nullptr);
    EXPECT_EQ(server->GetId(), NO_DESCRIPTOR);
    EXPECT_EQ(server->Accept(), nullptr);
    EXPECT_EQ(server->Accept(), nullptr);
    EXPECT_EQ(near->GetType(), CChannel::CHANNEL_DATAGRAM);
    EXPECT_EQ(far->GetType(), CChannel::CHANNEL_DATAGRAM);
    EXPECT_EQ(LocalPort(far->GetId()), port);
    EXPECT_EQ(LocalPort(near->GetId()), port + 1);
    // Nothing received yet: no sender.
    EXPECT_STREQ(far->GetRemoteName(), "0.0.0.0");
    EXPECT_EQ(far->GetRemotePort(), 0);
    char buf[8];
    EXPECT_EQ(far->Read(sizeof buf, buf), 0);

    // Each write is one datagram and each read takes exactly one.
    EXPECT_EQ(near->Write(4, "ping"), 4);
    EXPECT_EQ(near->Write(2, "ab"), 2);
    EXPECT_EQ(ReadOne(*far), "ping");
    EXPECT_EQ(ReadOne(*far), "ab");
    EXPECT_STREQ(far->GetRemoteName(), "127.0.0.1");
    EXPECT_EQ(far->GetRemotePort(), port + 1);
    EXPECT_EQ(far->GetRemoteIP(), htonl(INADDR_LOOPBACK));

    EXPECT_EQ(far->Write(4, "pong"), 4);
    EXPECT_EQ(ReadOne(*near), "pong");
    EXPECT_STREQ(near->GetRemoteName(), "127.0.0.1");
    EXPECT_EQ(near->GetRemotePort(), port);
    EXPECT_TRUE(near->Available());
    EXPECT_TRUE(near->CheckConnection());
}

TEST_F(UdpPair, StrangersDatagramNeverReachesTheClient) {
    TStranger stranger;
    stranger.SendTo(port + 1, "forged");
    EXPECT_EQ(ReadOne(*near, 256, 200), "<none>");
    // The front's own datagram still arrives, and it is the only sender the client names.
    ASSERT_EQ(far->Write(5, "front"), 5);
    EXPECT_EQ(ReadOne(*near), "front");
    EXPECT_EQ(near->GetRemotePort(), port);
}

// A local process that binds the client's port with address reuse would share the client's
// datagrams; the client's socket refuses to share it, the server's keeps sharing allowed.
TEST_F(UdpPair, NoOtherSocketCanShareTheClientsPort) {
    const struct {
        const char* side;
        int port;
        bool shared;
    } cases[] = {{"client", port + 1, false}, {"server", port, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        for (uint32_t host : {INADDR_ANY, INADDR_LOOPBACK}) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(host);
            sa.sin_port = htons(static_cast<uint16_t>(c.port));
            int bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            close(fd);
            EXPECT_EQ(bound == 0, c.shared) << host;
        }
    }
    ASSERT_EQ(far->Write(6, "return"), 6);
    EXPECT_EQ(ReadOne(*near), "return");
}

TEST_F(UdpPair, ServerNamesEachDatagramsSender) {
    TStranger other;
    ASSERT_EQ(near->Write(1, "a"), 1);
    EXPECT_EQ(ReadOne(*far), "a");
    EXPECT_EQ(far->GetRemotePort(), port + 1);
    other.SendTo(port, "b");
    EXPECT_EQ(ReadOne(*far), "b");
    EXPECT_EQ(far->GetRemotePort(), other.Port());
}

TEST_F(UdpPair, EmptyAndOversizedDatagramsAreDroppedAndTheChannelGoesOn) {
    TStranger other;
    other.SendTo(port, "");
    EXPECT_EQ(ReadOne(*far), "<dropped>");
    other.SendTo(port, std::string(100, 'x'));
    // A cut datagram would reach the protocol stack as a damaged package.
    EXPECT_EQ(ReadOne(*far, 10), "<dropped>");
    other.SendTo(port, "whole");
    EXPECT_EQ(ReadOne(*far, 10), "whole");
    EXPECT_TRUE(far->IsConnected());
}

TEST_F(UdpPair, DisconnectClosesTheSocketOnce) {
    EXPECT_FALSE(near->Disconnect());
    EXPECT_FALSE(near->Disconnect());
    char buf[4];
    EXPECT_EQ(near->Read(sizeof buf, buf), -1);
    EXPECT_EQ(near->Write(1, "x"), -1);
    EXPECT_FALSE(near->Available());
    // The server's channel took the server's socket: disconnecting it leaves nothing open, and
    // the server, deleted afterwards, does not close it a second time.
    EXPECT_FALSE(far->Disconnect());
    server.reset();
    EXPECT_EQ(far->Write(1, "x"), -1);
}

TEST(UdpClient, MalformedHostsAndUnusablePortsGiveNoChannel) {
    int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    // Each of these would reach 127.0.0.1 or the broadcast address through a lenient parser.
    const std::string hosts[] = {"127.1",     "0x7f.0.0.1", "127.0.0.01", "localhost",
                                 "",          " 127.0.0.1", "127.0.0.1 ", "256.0.0.1",
                                 "127..0.1", "127.0.0.1@x", "bad host"};
    for (const std::string& host : hosts) {
        std::string location = Location(host, port);
        auto r = RunInChild([&] {
            CServiceName name(location.c_str(), true);
            CUdpClient client;
            CChannel* channel = client.Connect(&name);
            printf("%s\n", channel == nullptr ? "null" : "channel");
            delete channel;
        });
        EXPECT_EQ(r.out, "null\n") << host;
    }
    const std::string portFault = "ChannelError 1 udp bind fail in line N of file "
                                  "nkt_frame/source/udpnetwork/UdpClient.cpp\n";
    for (long bad : {0L, -1L, 65535L, 65536L}) {
        CServiceName name(Location("127.0.0.1", bad).c_str(), true);
        CReportCapture capture;
        CUdpClient client;
        EXPECT_EQ(client.Connect(&name), nullptr) << bad;
        EXPECT_EQ(MaskLineNumbers(capture.Joined()), portFault) << bad;
    }
    CUdpClient client;
    EXPECT_EQ(client.Connect(nullptr), nullptr);
}

// Watches a server as a listener's owner does: its id as the read id, an accept on input.
class CServerWatch : public CEventHandler {
public:
    CServerWatch(CReactor* reactor, CServerBase* server)
        : CEventHandler(reactor), m_server(server) {}
    void GetIds(int* readId, int*) override { *readId = m_server->GetId(); }
    int HandleInput() override {
        ++inputs;
        if (CChannel* accepted = m_server->Accept()) {
            channel.reset(accepted);
        }
        return 0;
    }
    int inputs = 0;
    std::unique_ptr<CChannel> channel;

private:
    CServerBase* m_server;
};

// Beside a descriptor that is ready in every turn, the server's channel is taken in the first
// turn, and the server is watched no more once it has handed it out (not as descriptor 0 either).
TEST(UdpServer, AReactorTakesTheChannelInTheFirstReadyTurnAndThenWatchesNothing) {
    int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    CServiceName name(Location("127.0.0.1", port).c_str(), true);
    CUdpServer server(&name);
    ASSERT_TRUE(server.IsOpen());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(write(ready[1], "x", 1), 1);
    CSelectReactor reactor(false);
    CServerWatch watch(&reactor, &server);
    struct CReady : CEventHandler {
        using CEventHandler::CEventHandler;
        void GetIds(int* readId, int*) override { *readId = fd; }
        int fd = -1;
    } other(&reactor);
    other.fd = ready[0];
    reactor.RegisterIO(&watch);
    reactor.RegisterIO(&other);
    for (int turn = 0; turn < 3; ++turn) {
        reactor.DispatchIOs();
    }
    EXPECT_EQ(watch.inputs, 1);
    ASSERT_NE(watch.channel, nullptr);
    EXPECT_EQ(LocalPort(watch.channel->GetId()), port);
    reactor.RemoveIO(&watch);
    reactor.RemoveIO(&other);
    close(ready[0]);
    close(ready[1]);
}

TEST(UdpServer, UnusableNamesLeaveItClosedAndTheFactoryHandsNoneOut) {
    int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    const std::string fault = "ChannelError 1 udp bind fail in line N of file "
                              "nkt_frame/source/udpnetwork/UdpServer.cpp\n";
    const std::string locations[] = {Location("localhost", port), Location("", port),
                                     Location("255.255.255.256", port), Location("127.0.0.1", 0),
                                     Location("127.0.0.1", 65535)};
    for (const std::string& location : locations) {
        CServiceName name(location.c_str(), true);
        auto r = RunInChild([&] {
            CReportCapture capture;
            CUdpServer server(&name);
            printf("%d %d %d\n", server.IsOpen(), server.GetId(), server.Accept() == nullptr);
            printf("%d\n", CNetworkFactory::GetInstance()->CreateServer(&name) == nullptr);
            printf("%s", capture.Joined().c_str());
        });
        // The server's own copy of the name is not quiet: port 0 is warned about there.
        std::string warning = "Invalid port\xA3\xA1 ServiceName string: " + location + "\n";
        bool warned = location == Location("127.0.0.1", 0);
        std::string expected = (warned ? warning : "") + "0 -1 1\n" + (warned ? warning : "") +
                               "1\n" + fault + fault;
        EXPECT_EQ(MaskLineNumbers(r.out), expected) << location;
    }
    EXPECT_FALSE(CUdpServer(nullptr).IsOpen());
}

} // namespace
