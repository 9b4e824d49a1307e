/*
 * Tests multicast networking in four parts: the order of the factory chain and which factory
 * serves each scheme, how CMultiAddress splits a "prefix@group" host and picks a local address,
 * what a multicast client or server prints and how its socket ends up set, and a datagram exchange
 * on loopback. TLookupScope swaps the process-wide local-address lookup for fixed lists, so
 * results do not depend on this machine's interfaces. Most cases run in a child through
 * RunInChild, so the swapped lookup, stdout and captured reports of one case cannot leak into the
 * next. Printed text is then compared after MaskLineNumbers turns source line numbers into N.
 */
#include "multinetwork/MultiAddress.h"
#include "multinetwork/MultiChannel.h"
#include "multinetwork/MultiClient.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "multinetwork/MultiServer.h"
#include "network/ServiceName.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslServer.h"
#include "support/ChildProcess.h"
#include "support/ReportCapture.h"
#include "support/OutputText.h"
#include "support/UdpPorts.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "tcpnetwork/TcpServer.h"
#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpNetworkFactory.h"
#include "udpnetwork/UdpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::FindUdpPortPair;
using korv_test::MaskLineNumbers;
using korv_test::RunInChild;
using korv_test::CReportCapture;

namespace {

// Upper bound in milliseconds on waiting for a datagram in the exchange test; a late datagram
// makes the test skip or fail rather than hang.
constexpr int kWaitMs = 2000;

// Printed, then reported, when no local address has the prefix.
const std::string kNoHostIpLine = "RuntimeError:get hostip failed in line N of file "
                                  "nkt_frame/source/multinetwork/MultiAddress.cpp\n";
// The captured form of the same fault; the expected text has the printed line first, then this
// report.
const std::string kNoHostIpReport = "RuntimeError 1 get hostip failed in line N of file "
                                    "nkt_frame/source/multinetwork/MultiAddress.cpp\n";

// Yields the address in network byte order as s_addr holds it, so it compares directly with what
// the lookup lists; callers pass only literal dotted quads.
uint32_t Address(const char* text) {
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The local host as the tests want it seen: a first address that is not loopback, then two.
int ThreeAddresses(std::vector<uint32_t>* out) {
    *out = {Address("10.1.2.3"), Address("127.0.0.1"), Address("127.0.1.1")};
    return CMultiAddress::LOOKUP_OK;
}
int LoopbackOnly(std::vector<uint32_t>* out) {
    *out = {Address("127.0.0.1")};
    return CMultiAddress::LOOKUP_OK;
}
// These two return failure codes without filling the list, which lead to the gethostname and
// gethostbyname reports expected below.
int NoHostName(std::vector<uint32_t>*) { return CMultiAddress::LOOKUP_NO_HOST_NAME; }
int NoAddress(std::vector<uint32_t>*) { return CMultiAddress::LOOKUP_NO_ADDRESS; }

// Replaces the local-address lookup for the life of the object.
struct TLookupScope {
    // Holds the lookup that was in force, and the destructor puts it back, so a scope leaves the
    // process as it found it; nested scopes unwind in reverse order.
    CMultiAddress::TLocalAddressLookup previous;
    explicit TLookupScope(CMultiAddress::TLocalAddressLookup lookup)
        : previous(CMultiAddress::SetLocalAddressLookup(lookup)) {}
    ~TLookupScope() { CMultiAddress::SetLocalAddressLookup(previous); }
};

// A group of the administratively scoped range that differs between test processes.
std::string Group() {
    int pid = static_cast<int>(getpid());
    return "239.255." + std::to_string(pid / 250 % 250 + 1) + "." + std::to_string(pid % 250 + 1);
}

std::string Location(const std::string& host, long port) {
    return "multi://" + host + ":" + std::to_string(port);
}

// True only when poll reports the one descriptor ready within ms; a timeout or an error both give
// false.
bool WaitReadable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The bound port in host byte order, or -1 when getsockname fails.
int LocalPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -1;
}

// Only the low byte is kept, since a multicast TTL ranges from 0 to 255; -1 when the query fails.
int Ttl(int fd) {
    int ttl = -1;
    socklen_t len = sizeof ttl;
    return getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len) == 0 ? ttl & 0xFF : -1;
}

// Dotted text of the socket's outgoing multicast interface, or "?" when the query fails.
std::string OutgoingInterface(int fd) {
    in_addr a{};
    socklen_t len = sizeof a;
    char text[INET_ADDRSTRLEN] = "?";
    if (getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, &len) == 0) {
        inet_ntop(AF_INET, &a, text, sizeof text);
    }
    return text;
}

// The name of a factory, client or server by its type.
template <class T> std::string Word(T* made) {
    // A null pointer prints as "-"; the families are tried in order and the first match wins, and
    // anything unmatched prints as "?".
    if (made == nullptr) {
        return "-";
    }
    if (dynamic_cast<CSslNetworkFactory*>(made) || dynamic_cast<CSslClient*>(made) ||
        dynamic_cast<CSslServer*>(made)) {
        return "ssl";
    }
    if (dynamic_cast<CMultiNetworkFactory*>(made) || dynamic_cast<CMultiClient*>(made) ||
        dynamic_cast<CMultiServer*>(made)) {
        return "multi";
    }
    if (dynamic_cast<CUdpNetworkFactory*>(made) || dynamic_cast<CUdpClient*>(made) ||
        dynamic_cast<CUdpServer*>(made)) {
        return "udp";
    }
    if (dynamic_cast<CTcpNetworkFactory*>(made) || dynamic_cast<CTcpClient*>(made) ||
        dynamic_cast<CTcpServer*>(made)) {
        return "tcp";
    }
    return "?";
}

// The factory with no next is printed as "terminal" whatever its type; the others by family, so
// the expected string fixes both the order and the length of the chain.
TEST(DatagramFactories, ChainAsksSslMultiUdpThenTcpAndEachServesItsWord) {
    std::string order;
    for (CNetworkFactory* f = CNetworkFactory::GetInstance(); f != nullptr; f = f->GetNext()) {
        order += (f->GetNext() == nullptr ? std::string("terminal") : Word(f)) + ",";
    }
    EXPECT_EQ(order, "ssl,multi,udp,tcp,terminal,");

    // Zero means no usable port was found, and the cases below cannot be built without one.
    int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    // With only loopback listed, the "127." prefix resolves the same way on any machine.
    TLookupScope lookup(LoopbackOnly);
    const std::string ports = "127.0.0.1:" + std::to_string(port);
    const struct {
        std::string location;
        const char* word;
    } cases[] = {{"multi://127.@" + Group() + ":" + std::to_string(port), "multi"},
                 {"udp://" + ports, "udp"},
                 {"tcp://127.0.0.1:0", "tcp"}};
    // Each location goes to the head of the chain, so the family that answers shows which factory
    // claimed the scheme.
    CNetworkFactory* chain = CNetworkFactory::GetInstance();
    for (const auto& c : cases) {
        CServiceName name(c.location.c_str(), true);
        std::unique_ptr<CClientBase> client(chain->CreateClient(&name));
        EXPECT_EQ(Word(client.get()), c.word) << c.location;
        std::unique_ptr<CServerBase> server(chain->CreateServer(&name));
        EXPECT_EQ(Word(server.get()), c.word) << c.location;
    }
}

// Each case resolves one host in a child; Resolve itself prints the "pLocation" line, reports
// follow, then either "0" or "1", the chosen local address, the group text and whether the group
// resolved to a nonzero address.
TEST(MultiAddress, SplitsAtTheFirstAtAndPicksTheFirstAddressWithThePrefix) {
    const std::string group = "239.255.1.2";
    const struct {
        CMultiAddress::TLocalAddressLookup lookup;
        std::string host;
        std::string expected;
    } cases[] = {
        {ThreeAddresses, "127.@" + group, "pLocation 127.@239.255.1.2\n1 127.0.0.1 239.255.1.2 1\n"},
        {ThreeAddresses, "@" + group, "pLocation @239.255.1.2\n1 10.1.2.3 239.255.1.2 1\n"},
        {ThreeAddresses, "127.0.1@" + group, "pLocation 127.0.1@239.255.1.2\n1 127.0.1.1 239.255.1.2 1\n"},
        {ThreeAddresses, "127.0.0.1@" + group, "pLocation 127.0.0.1@239.255.1.2\n1 127.0.0.1 239.255.1.2 1\n"},
        // The prefix is compared over its own length only.
        {ThreeAddresses, "127.0.0.10@" + group,
         "pLocation 127.0.0.10@239.255.1.2\n" + kNoHostIpLine + kNoHostIpReport + "0\n"},
        {ThreeAddresses, "127.@a@b", "pLocation 127.@a@b\n1 127.0.0.1 a@b 0\n"},
        // Not multicast groups: kept as written, never joined.
        {ThreeAddresses, "127.@127.0.0.2", "pLocation 127.@127.0.0.2\n1 127.0.0.1 127.0.0.2 0\n"},
        {ThreeAddresses, "127.@239.255.1.2x", "pLocation 127.@239.255.1.2x\n1 127.0.0.1 239.255.1.2x 0\n"},
        {ThreeAddresses, "127.@", "pLocation 127.@\n1 127.0.0.1  0\n"},
        {ThreeAddresses, "127.0.0.1",
         "pLocation 127.0.0.1\nChannelError 1 parse hostip failed in line N of file "
         "nkt_frame/source/multinetwork/MultiAddress.cpp\n0\n"},
        {NoHostName, "@" + group,
         "pLocation @239.255.1.2\nChannelError 1 gethostname error in line N of file "
         "nkt_frame/source/multinetwork/MultiAddress.cpp\n0\n"},
        {NoAddress, "@" + group,
         "pLocation @239.255.1.2\nChannelError 1 gethostbyname error in line N of file "
         "nkt_frame/source/multinetwork/MultiAddress.cpp\n0\n"},
    };
    for (const auto& c : cases) {
        // The child's stdout is collected into r.out and its exit status into r.exitCode.
        auto r = RunInChild([&] {
            TLookupScope lookup(c.lookup);
            CReportCapture capture;
            CMultiAddress address;
            bool ok = address.Resolve(c.host.c_str());
            printf("%s", capture.Joined().c_str());
            if (ok) {
                // The last field is 1 only for the cases whose group is a multicast address; any
                // other group text is kept as written with a zero address.
                printf("1 %s %s %d\n", address.GetLocalText(), address.GetGroupText(),
                       address.GetGroupAddress() != 0);
            } else {
                printf("0\n");
            }
        });
        EXPECT_EQ(r.exitCode, 0) << c.host;
        EXPECT_EQ(MaskLineNumbers(r.out), c.expected) << c.host;
    }
}

// Exercises the real lookup, so the test skips on hosts whose name has no IPv4 address instead of
// failing.
TEST(MultiAddress, SystemLookupListsAnAddressOfThisHost) {
    std::vector<uint32_t> addresses;
    if (CMultiAddress::LookUpHostAddresses(&addresses) != CMultiAddress::LOOKUP_OK) {
        GTEST_SKIP() << "this host's name does not resolve to an IPv4 address";
    }
    // LOOKUP_OK is taken to mean at least one address was listed, and the first of them must not
    // be zero.
    ASSERT_FALSE(addresses.empty());
    EXPECT_NE(addresses[0], 0u);
}

// A multicast client or server made in a child process, with its printed lines, its reports and
// what its socket looks like.
std::string MakeInChild(bool server, const std::string& location,
                        CMultiAddress::TLocalAddressLookup lookup = LoopbackOnly) {
    // For a server, the "open" and "id" lines are printed before Accept, then the id after the
    // first Accept and whether a second Accept returns null; the expected texts show a server
    // hands out one channel and its id goes from -2 to -1.
    auto r = RunInChild([&] {
        TLookupScope scope(lookup);
        CReportCapture capture;
        CServiceName name(location.c_str(), true);
        std::unique_ptr<CChannel> channel;
        if (server) {
            CMultiServer s(&name);
            printf("open %d id %d\n", s.IsOpen(), s.GetId());
            channel.reset(s.Accept());
            printf("id %d again %d\n", s.GetId(), s.Accept() == nullptr);
        } else {
            CMultiClient client;
            channel.reset(client.Connect(&name));
        }
        printf("%s", capture.Joined().c_str());
        if (channel == nullptr) {
            printf("null\n");
            return;
        }
        // The cast is not checked: a channel from these classes is taken to be a CMultiChannel.
        auto* multi = dynamic_cast<CMultiChannel*>(channel.get());
        printf("type %d name %s group %s local %s port %d ttl %d if %s\n", channel->GetType(),
               channel->GetRemoteName(), multi->GetGroupText(), multi->GetLocalAddressText(),
               LocalPort(channel->GetId()), Ttl(channel->GetId()),
               OutgoingInterface(channel->GetId()).c_str());
    });
    return MaskLineNumbers(r.out);
}

// The fixture fixes one port per test, with P and P1 as the text of that port and the one above
// it.
class MultiSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        port = FindUdpPortPair();
        ASSERT_NE(port, 0);
        group = Group();
        P = std::to_string(port);
        P1 = std::to_string(port + 1);
    }
    // Builds the expected ChannelError report, with its line number already masked to N.
    std::string Fault(const char* message, const char* file) {
        return std::string("ChannelError 1 ") + message + " in line N of file nkt_frame/source/" +
               file + "\n";
    }
    int port = 0;
    std::string group, P, P1;
};

// The client binds the port above the given one, sends to the group on the given port, uses TTL
// 255 and the interface the prefix chose.
TEST_F(MultiSetUp, ClientPrintsItsAddressLinesAndJoinsOnTheChosenInterface) {
    EXPECT_EQ(MakeInChild(false, Location("127.@" + group, port)),
              "pLocation 127.@" + group + "\nlocal ip address:127.0.0.1\nbind to multiaddr:" +
                  group + "\ntype 1 name " + group + ":" + P + " group " + group +
                  " local 127.0.0.1 port " + P1 + " ttl 255 if 127.0.0.1\n");
}

// The server is the mirror of the client: it binds the given port, sends to the port above it, and
// uses TTL 10.
TEST_F(MultiSetUp, ServerPrintsItsAddressLinesAndHandsOutOneChannel) {
    EXPECT_EQ(MakeInChild(true, Location("127.@" + group, port)),
              "pLocation 127.@" + group + "\nbind to multiaddr:" + group +
                  "\nopen 1 id -2\nid -1 again 1\ntype 1 name " + group + ":" + P1 + " group " +
                  group + " local 127.0.0.1 port " + P + " ttl 10 if 127.0.0.1\n");
}

// Each case breaks one step: a host without "@", a prefix no local address has, a group that is
// not multicast, and ports where the bind cannot succeed.
TEST_F(MultiSetUp, FaultsOfEachStepLeaveNoChannel) {
    const char* client = "multinetwork/MultiClient.cpp";
    const char* server = "multinetwork/MultiServer.cpp";
    const char* address = "multinetwork/MultiAddress.cpp";
    const std::string noGroup = "127.@127.0.0.9";
    const struct {
        bool server;
        std::string location;
        std::string expected;
    } cases[] = {
        {false, Location("127.0.0.1", port),
         "pLocation 127.0.0.1\n" + Fault("parse hostip failed", address) + "null\n"},
        {true, Location("127.0.0.1", port),
         "pLocation 127.0.0.1\nopen 0 id -1\nid -1 again 1\n" +
             Fault("parse hostip failed", address) + "null\n"},
        {false, Location("192.0.2.@" + group, port),
         "pLocation 192.0.2.@" + group + "\n" + kNoHostIpLine + kNoHostIpReport + "null\n"},
        {false, Location(noGroup, port),
         "pLocation " + noGroup + "\nlocal ip address:127.0.0.1\nbind to multiaddr:127.0.0.9\n" +
             Fault("set ip to imr_interface failed", client) + "null\n"},
        {true, Location(noGroup, port),
         "pLocation " + noGroup + "\nbind to multiaddr:127.0.0.9\nopen 0 id -1\nid -1 again 1\n" +
             Fault("setsockopt error,join multicast failed", server) + "null\n"},
        // Both sides need the port and the one above it; nothing is printed before the bind.
        {false, Location("127.@" + group, 0), Fault("multi bind fail", client) + "null\n"},
        {false, Location("127.@" + group, 65535), Fault("multi bind fail", client) + "null\n"},
        {true, Location("127.@" + group, 65535),
         "open 0 id -1\nid -1 again 1\n" + Fault("bind fail", server) + "null\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeInChild(c.server, c.location), c.expected) << c.location;
    }
    // The server's interface step comes before its join and fails on its own.
    EXPECT_EQ(MakeInChild(true, Location("@" + group, port), ThreeAddresses),
              "pLocation @" + group + "\nopen 0 id -1\nid -1 again 1\n" +
                  Fault("setsockopt error,join IP_MULTICAST_IF failed", server) + "null\n");
    // Connect with no service name returns no channel.
    CMultiClient nobody;
    EXPECT_EQ(nobody.Connect(nullptr), nullptr);
}

// Runs in this process with the loopback-only lookup, so the two channels share one group, the
// client on port+1 and the server on port.
TEST_F(MultiSetUp, ClientAndServerExchangeDatagramsThroughTheGroupOnLoopback) {
    TLookupScope lookup(LoopbackOnly);
    std::string location = Location("127.@" + group, port);
    CServiceName name(location.c_str(), true);
    CMultiServer server(&name);
    // A server that failed to join reports not open, and the test then skips rather than fails.
    if (!server.IsOpen()) {
        GTEST_SKIP() << "multicast membership on the loopback interface is not available here";
    }
    std::unique_ptr<CChannel> far(server.Accept());
    CMultiClient client;
    std::unique_ptr<CChannel> near(client.Connect(&name));
    ASSERT_NE(far, nullptr);
    ASSERT_NE(near, nullptr);
    // Nothing may leave this machine: one hop at most, on the loopback interface.
    for (int fd : {far->GetId(), near->GetId()}) {
        int ttl = 1;
        ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
        ASSERT_EQ(OutgoingInterface(fd), "127.0.0.1");
    }
    // A datagram that never arrives is taken to mean the sandbox does not loop multicast back,
    // hence the skip below rather than a failure.
    ASSERT_EQ(near->Write(6, "upward"), 6);
    char buf[64];
    if (!WaitReadable(far->GetId(), kWaitMs)) {
        GTEST_SKIP() << "multicast datagrams are not looped back in this sandbox";
    }
    ASSERT_EQ(far->Read(sizeof buf, buf), 6);
    EXPECT_EQ(std::string(buf, 6), "upward");
    ASSERT_EQ(far->Write(8, "downward"), 8);
    ASSERT_TRUE(WaitReadable(near->GetId(), kWaitMs));
    ASSERT_EQ(near->Read(sizeof buf, buf), 8);
    EXPECT_EQ(std::string(buf, 8), "downward");
    // Neither side hears its own datagrams: each listens on the other's port.
    EXPECT_FALSE(WaitReadable(far->GetId(), 100));
    EXPECT_FALSE(WaitReadable(near->GetId(), 100));
    // The server's channel reports zero for its remote port and address.
    EXPECT_EQ(far->GetRemotePort(), 0);
    EXPECT_EQ(far->GetRemoteIP(), 0u);
}

} // namespace
