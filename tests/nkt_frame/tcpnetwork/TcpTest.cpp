/*
 * Tests the TCP client, server and channel over loopback: binding to port 0, bytes in both
 * directions, peer close, writes to a closed peer, disconnect, refused ports, and strict host and
 * port parsing. The TcpPair fixture owns a listener on a port the system chooses. Its tests
 * connect a CTcpClient to it and take the far end with Accept, which polls the listener first.
 * Cases that print to stdout run through RunInChild and compare its output with line numbers
 * masked, and TSinkScope captures monitor reports.
 */
#include "event/EventMonitor.h"
#include "network/ServiceName.h"
#include "support/ChildProcess.h"
#include "support/OutputText.h"
#include "tcpnetwork/TcpChannel.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::MaskLineNumbers;
using korv_test::RunInChild;

namespace {

// Upper bound for each poll, so a missing event fails the test instead of hanging it.
constexpr int kWaitMs = 2000;

bool WaitReadable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    // True only when poll reports the one descriptor ready; a timeout gives 0 and an error gives
    // -1, and both give false.
    return poll(&p, 1, ms) == 1;
}

std::string Location(const char* host, long port) {
    return "tcp://" + std::string(host) + ":" + std::to_string(port);
}

struct TCaptureSink : CMonitorSink {
    std::vector<std::string> lines;
    void Write(const char*, int, const char* text, bool) override { lines.push_back(text); }
};

// Installs a monitor sink for the life of the object.
struct TSinkScope {
    TCaptureSink sink;
    TSinkScope() { MonitorSettings() = {&sink, LOG_DEBUG, false}; }
    ~TSinkScope() { MonitorSettings() = {nullptr, 0, false}; }
};

// A loopback listener on a port of the system's choice, and a client connected to it.
class TcpPair : public ::testing::Test {
protected:
    // Declared before server, so it is built first; the server writes the chosen port back into
    // it, and Connect reads that port.
    CServiceName serverName{"tcp://127.0.0.1:0", true};
    CTcpServer server{&serverName};

    // Accept is called only once the listener is readable; if nothing arrives within kWaitMs the
    // result is null.
    std::unique_ptr<CChannel> Accept() {
        if (!WaitReadable(server.GetId(), kWaitMs)) {
            return nullptr;
        }
        return std::unique_ptr<CChannel>(server.Accept());
    }

    std::unique_ptr<CChannel> Connect(CTcpClient& client) {
        CServiceName name(Location("127.0.0.1", serverName.GetPort()).c_str(), true);
        return std::unique_ptr<CChannel>(client.Connect(&name));
    }

    // Reads until want bytes arrived or the channel fails or stays silent.
    static std::string ReadAll(CChannel& channel, size_t want) {
        std::string got;
        char buf[256];
        // A failed read ends the loop; a zero read adds nothing and the loop waits again. For
        // example, with want 5, "hel" and "lo" arriving apart take two passes.
        while (got.size() < want && WaitReadable(channel.GetId(), kWaitMs)) {
            int n = channel.Read(sizeof buf, buf);
            if (n < 0) {
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // A short 100 ms poll, used after the refusal tests to show that no connection reached the
    // listener.
    bool ListenerHasPending() { return WaitReadable(server.GetId(), 100); }
};

TEST_F(TcpPair, ServerOnPortZeroPublishesTheChosenPortAndBindsOnlyItsHost) {
    ASSERT_GE(server.GetId(), 0);
    EXPECT_GT(serverName.GetPort(), 0);
    // The location keeps the text as it was given; the chosen port shows only through GetPort.
    EXPECT_STREQ(serverName.GetLocation(), "tcp://127.0.0.1:0");
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(server.GetId(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(sa.sin_port), serverName.GetPort());
    // With no connection waiting, Accept returns null.
    EXPECT_EQ(server.Accept(), nullptr);  // nothing waiting
}

TEST_F(TcpPair, ConnectedChannelsCarryBytesBothWaysAndNameTheirEnds) {
    CTcpClient client;
    auto near = Connect(client);
    ASSERT_NE(near, nullptr);
    EXPECT_EQ(client.GetLastError(), nullptr);
    auto far = Accept();
    ASSERT_NE(far, nullptr);

    EXPECT_EQ(near->GetType(), CChannel::CHANNEL_STREAM);
    EXPECT_STREQ(near->GetRemoteName(), "127.0.0.1");
    EXPECT_EQ(near->GetRemotePort(), serverName.GetPort());
    EXPECT_STREQ(near->GetLocalName(), "127.0.0.1");
    EXPECT_STREQ(far->GetRemoteName(), "127.0.0.1");

    char buf[16];
    // A read with nothing pending gives 0; only a closed peer gives -1, as the next test shows.
    EXPECT_EQ(far->Read(sizeof buf, buf), 0);  // nothing sent yet
    EXPECT_EQ(near->Write(5, "hello"), 5);
    EXPECT_EQ(ReadAll(*far, 5), "hello");
    EXPECT_EQ(far->Write(3, "abc"), 3);
    EXPECT_EQ(ReadAll(*near, 3), "abc");
    // Empty moves neither touch the socket nor look like a failure.
    EXPECT_EQ(near->Write(0, "x"), 0);
    EXPECT_EQ(near->Read(0, buf), 0);
    EXPECT_TRUE(near->Available());
    EXPECT_TRUE(near->CheckConnection());
}

TEST_F(TcpPair, PeerCloseIsAReadFailure) {
    CTcpClient client;
    auto near = Connect(client);
    ASSERT_NE(near, nullptr);
    auto far = Accept();
    ASSERT_NE(far, nullptr);
    ASSERT_EQ(far->Write(2, "ok"), 2);
    // The far end closes after sending. The near side still reads the two bytes first, and the
    // next readable event then reads -1.
    far.reset();
    char buf[16];
    EXPECT_EQ(ReadAll(*near, 2), "ok");
    ASSERT_TRUE(WaitReadable(near->GetId(), kWaitMs));
    EXPECT_EQ(near->Read(sizeof buf, buf), -1);
}

TEST_F(TcpPair, WritingToAClosedPeerFailsWithoutEndingTheProcess) {
    CTcpClient client;
    auto near = Connect(client);
    ASSERT_NE(near, nullptr);
    auto far = Accept();
    ASSERT_NE(far, nullptr);
    far.reset();
    // The sink is installed after setup, so it captures only reports from the writes, and the last
    // one must be the socket-error report.
    TSinkScope scope;
    int result = 0;
    // The first writes may still be taken; the peer's reset then fails the next one.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = near->Write(4, "data");
        if (result >= 0) {
            // The short wait gives the peer's reset time to arrive between writes; the 200 tries
            // bound the loop.
            WaitReadable(near->GetId(), 10);
        }
    }
    EXPECT_EQ(result, -1);
    ASSERT_FALSE(scope.sink.lines.empty());
    EXPECT_EQ(scope.sink.lines.back().rfind("nkt_frame 4 GET_LAST_SOCK_ERROR()=", 0), 0u)
        << scope.sink.lines.back();
}

TEST_F(TcpPair, DisconnectClosesTheSocketOnceAndLeavesItAlone) {
    CTcpClient client;
    auto near = Connect(client);
    ASSERT_NE(near, nullptr);
    auto far = Accept();
    ASSERT_NE(far, nullptr);
    // Disconnect returns false both times; after the first call the channel reads and writes -1
    // and reports no connection.
    EXPECT_FALSE(near->Disconnect());
    EXPECT_FALSE(near->IsConnected());
    EXPECT_FALSE(near->Disconnect());
    char buf[4];
    EXPECT_EQ(near->Read(sizeof buf, buf), -1);
    EXPECT_EQ(near->Write(1, "x"), -1);
    EXPECT_FALSE(near->Available());
    EXPECT_FALSE(near->CheckConnection());
    // The peer sees the close.
    ASSERT_TRUE(WaitReadable(far->GetId(), kWaitMs));
    EXPECT_EQ(far->Read(sizeof buf, buf), -1);
}

TEST_F(TcpPair, RefusedPortGivesNullAndPrintsNothing) {
    // A bound socket that does not listen: connections to its port are refused.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 takes a free port, which getsockname reads back; without listen,
    // connections to it are refused.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    std::string location = Location("127.0.0.1", ntohs(sa.sin_port));
    // Runs in a child so the client's printed error text can be captured and compared.
    auto r = RunInChild([&] {
        CServiceName name(location.c_str(), true);
        CTcpClient client;
        CChannel* channel = client.Connect(&name);
        if (channel == nullptr && client.GetLastError() != nullptr) {
            printf("[%s]\n", client.GetLastError());
        }
    });
    // The holder is closed only after the child has finished, so the port stays bound and refusing
    // during the attempt.
    close(holder);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[Can not connect to CServer]\n");
}

TEST_F(TcpPair, PortsOutsideTheRangeAreRefusedWithTheirFaultLineAndNeverWrapped) {
    const std::string fault = "DesignError:Invalid port in line N of file "
                              "nkt_frame/source/tcpnetwork/TcpClient.cpp\n";
    // For example, port 40000 gives 105536, which is 40000 again modulo 65536.
    const long port = serverName.GetPort();
    // port + 65536 and port - 65536 would land on the listener if they were wrapped.
    const std::string locations[] = {Location("127.0.0.1", 0), Location("127.0.0.1", 65536),
                                     Location("127.0.0.1", -1), Location("127.0.0.1", port + 65536),
                                     Location("127.0.0.1", port - 65536), "tcp://127.0.0.1"};
    for (const std::string& location : locations) {
        auto r = RunInChild([&] {
            CServiceName name(location.c_str(), true);
            CTcpClient client;
            printf("%s\n", client.Connect(&name) == nullptr ? "null" : "channel");
        });
        EXPECT_EQ(r.exitCode, 0) << location;
        // Each refusal prints one DesignError line before "null", and MaskLineNumbers turns the
        // line number into N.
        EXPECT_EQ(MaskLineNumbers(r.out), fault + "null\n") << location;
    }
    // No pending connection shows that none of the out-of-range ports was wrapped onto the
    // listener.
    EXPECT_FALSE(ListenerHasPending());
}

TEST_F(TcpPair, HostsThatAreNotStrictDottedDecimalAreRefusedSilently) {
    // Several of these would reach 127.0.0.1 through a lenient parser.
    const char* hosts[] = {"127.1",       "0x7f.0.0.1",  "127.0.0.01", "0177.0.0.1",
                           "localhost",   " 127.0.0.1",  "127.0.0.1 ", "127.0.0.1.5",
                           "256.0.0.1",   "127..0.1",    "",           "127.0.0.1@x"};
    // The output must be exactly "null"; any printed report would fail the comparison.
    for (const char* host : hosts) {
        std::string location = Location(host, serverName.GetPort());
        auto r = RunInChild([&] {
            CServiceName name(location.c_str(), true);
            CTcpClient client;
            CChannel* channel = client.Connect(&name);
            printf("%s\n", channel == nullptr ? "null" : "channel");
            delete channel;
        });
        EXPECT_EQ(r.out, "null\n") << host;
    }
    EXPECT_FALSE(ListenerHasPending());
}

TEST(TcpServer, UnusableServiceNamesLeaveTheServerWithoutASocket) {
    // Non-numeric or empty hosts, ports out of range and a malformed scheme separator each give
    // exactly one bind report.
    const char* locations[] = {"tcp://localhost:0", "tcp://:0", "tcp://127.0.0.1:65536",
                               "tcp://127.0.0.1:-1", "tcp:/127.0.0.1:0"};
    for (const char* location : locations) {
        CServiceName name(location, true);
        TSinkScope scope;
        CTcpServer server(&name);
        EXPECT_LT(server.GetId(), 0) << location;
        EXPECT_EQ(server.Accept(), nullptr) << location;
        ASSERT_EQ(scope.sink.lines.size(), 1u) << location;
        EXPECT_EQ(scope.sink.lines[0].rfind("ChannelError 1 Can not bind port for tcp CServer in "
                                            "line ",
                                            0),
                  0u)
            << scope.sink.lines[0];
    }
    // A null name also leaves the server without a socket, with id -1.
    EXPECT_EQ(CTcpServer(nullptr).GetId(), -1);
}

TEST(TcpChannel, WorksWhenThePeerNameCannotBeRead) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CTcpChannel channel(fds[0]);
    EXPECT_STREQ(channel.GetRemoteName(), "0.0.0.0");
    EXPECT_EQ(channel.GetRemotePort(), 0);
    EXPECT_STREQ(channel.GetLocalName(), "0.0.0.0");
    char buf[8];
    // Nothing has been sent yet, so the read returns 0.
    EXPECT_EQ(channel.Read(sizeof buf, buf), 0);
    EXPECT_EQ(channel.Write(3, "abc"), 3);
    ASSERT_EQ(read(fds[1], buf, sizeof buf), 3);
    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    ASSERT_TRUE(WaitReadable(fds[0], kWaitMs));
    EXPECT_EQ(channel.Read(sizeof buf, buf), 2);
    close(fds[1]);
}

} // namespace
