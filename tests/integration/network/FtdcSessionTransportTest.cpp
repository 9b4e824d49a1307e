// FTDC sessions over the other transports, each end on its own reactor thread: published flows
// cross in both directions over TLS, UDP and multicast on loopback, and bursts of large packages
// over TLS arrive whole without the sender sending anything after them.
#include "integration/network/SessionKit.h"
#include "flow/CachedFlow.h"
#include "multinetwork/MultiAddress.h"
#include "multinetwork/MultiClient.h"
#include "multinetwork/MultiServer.h"
#include "support/SslLoopback.h"
#include "support/UdpPorts.h"
#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <memory>
#include <string>

using namespace varno_nkt;
using namespace korv_test;

namespace {

constexpr uint16_t kDownSeries = 7;  // front to client
constexpr uint16_t kUpSeries = 5;    // client to front

std::string Payload(uint32_t i, size_t size) {
    std::string text = "message " + std::to_string(i) + " ";
    std::string payload;
    while (payload.size() < size) {
        payload += text;
    }
    payload.resize(size);
    return payload;
}

void AppendPackages(CFlow& flow, uint32_t first, int count, uint32_t tid, size_t size) {
    for (uint32_t i = first; i < first + static_cast<uint32_t>(count); i++) {
        std::string package = FtdcPackage(tid, i, Payload(i, size));
        flow.Append(package.data(), static_cast<int>(package.size()));
    }
}

// Every package in sequence, each with its own request id and payload.
void ExpectInSequence(const std::vector<TFtdcView>& got, uint16_t series, uint32_t tid,
                      size_t size) {
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        uint32_t n = static_cast<uint32_t>(i + 1);
        ASSERT_TRUE(got[i].valid);
        EXPECT_EQ(got[i].series, series);
        EXPECT_EQ(got[i].sequenceNo, n);
        EXPECT_EQ(got[i].tid, tid);
        EXPECT_EQ(got[i].requestId, n);
        EXPECT_NE(got[i].content.find(Payload(n, size)), std::string::npos);
    }
}

// A front session and a client session; each subscribes to what the other publishes.
class CSessionPair {
public:
    CSessionPair(CChannel* frontChannel, CChannel* clientChannel)
        : m_front(StartSession(frontRunner, frontChannel, &frontEnded)),
          m_client(StartSession(clientRunner, clientChannel, &clientEnded)) {
        // Each batch of published packages is written at once, as the engine asks.
        frontRunner.Run([&] {
            m_front->RegisterSubscriber(&up);
            m_front->SetTcpSendNoDelayFlag(1);
        });
        clientRunner.Run([&] {
            m_client->RegisterSubscriber(&down);
            m_client->SetTcpSendNoDelayFlag(1);
        });
    }
    // Appends the packages to each flow and publishes them; an up count of 0 leaves the client's
    // reactor alone.
    void Send(int downCount, int upCount, size_t size) {
        frontRunner.Run([&] {
            AppendPackages(m_downFlow, static_cast<uint32_t>(m_downFlow.GetCount() + 1),
                           downCount, 0x5018, size);
            if (!m_downPublished) {
                m_front->Publish(&m_downFlow, kDownSeries, 0);
                m_downPublished = true;
            }
        });
        if (upCount == 0) {
            return;
        }
        clientRunner.Run([&] {
            AppendPackages(m_upFlow, static_cast<uint32_t>(m_upFlow.GetCount() + 1), upCount,
                           0x5019, size);
            if (!m_upPublished) {
                m_client->Publish(&m_upFlow, kUpSeries, 0);
                m_upPublished = true;
            }
        });
    }
    // Keeps the client's reactor busy until ReleaseClient, so that what the front sends piles
    // up on the client's socket.
    void HoldClient() {
        m_released = false;
        std::atomic<bool> holding{false};
        m_holder = std::thread([this, &holding] {
            clientRunner.Run([this, &holding] {
                holding = true;
                WaitFor([this] { return m_released.load(); }, std::chrono::seconds(30));
            });
        });
        WaitFor([&holding] { return holding.load(); });
    }
    void ReleaseClient() {
        m_released = true;
        m_holder.join();
    }
    // Ends both sessions: a datagram peer never learns of the other's end.
    void End() {
        EXPECT_TRUE(EndSession(frontRunner, m_front, frontEnded));
        EXPECT_TRUE(EndSession(clientRunner, m_client, clientEnded));
    }

    // The reactor threads stop first: nothing they serve may go before them.
    CCachedFlow m_downFlow{false, 0, 32768, 2};
    CCachedFlow m_upFlow{false, 0, 32768, 2};
    CRecordingCallback frontEnded;
    CRecordingCallback clientEnded;
    CRecordingSubscriber up{kUpSeries};
    CRecordingSubscriber down{kDownSeries};
    CReactorRunner frontRunner;
    CReactorRunner clientRunner;

private:
    CFTDCSession* m_front;
    CFTDCSession* m_client;
    bool m_downPublished = false;
    bool m_upPublished = false;
    std::atomic<bool> m_released{true};
    std::thread m_holder;
};

void ExchangeBothWays(CChannel* front, CChannel* client, int count, size_t size) {
    CSessionPair pair(front, client);
    pair.Send(count, count, size);
    ASSERT_TRUE(WaitFor([&] {
        return pair.down.Count() == static_cast<size_t>(count) &&
               pair.up.Count() == static_cast<size_t>(count);
    })) << "down " << pair.down.Count() << " up " << pair.up.Count();
    ExpectInSequence(pair.down.Packages(), kDownSeries, 0x5018, size);
    ExpectInSequence(pair.up.Packages(), kUpSeries, 0x5019, size);
    EXPECT_FALSE(pair.frontEnded.Ended());
    EXPECT_FALSE(pair.clientEnded.Ended());
    pair.End();
    EXPECT_EQ(pair.frontEnded.Reasons(), std::vector<int>{0});
}

TEST(FtdcSessionTransport, SslSessionsCarryPackagesBothWays) {
    CSslLoopback tls;
    ASSERT_TRUE(tls.IsReady());
    CChannel* client = nullptr;
    CChannel* front = nullptr;
    ASSERT_TRUE(tls.Connect(&client, &front));
    ExchangeBothWays(front, client, 100, 200);
}

// Bursts of 300 packages of 4000 bytes; nothing follows a burst, so its last packages arrive
// only if the client reads all that the TLS layer took off the socket.
TEST(FtdcSessionTransport, SslBurstsOfLargePackagesArriveWhole) {
    CSslLoopback tls;
    ASSERT_TRUE(tls.IsReady());
    CChannel* client = nullptr;
    CChannel* front = nullptr;
    ASSERT_TRUE(tls.Connect(&client, &front));
    CSessionPair pair(front, client);
    const size_t size = 4000 - 36;  // header and field record head make 4000
    const int kBurst = 300;
    for (int burst = 1; burst <= 9; burst++) {
        SCOPED_TRACE(burst);
        pair.Send(kBurst, 0, size);
        size_t want = static_cast<size_t>(burst * kBurst);
        ASSERT_TRUE(WaitFor([&] { return pair.down.Count() == want; },
                            std::chrono::seconds(5)))
            << pair.down.Count() << " of " << want;
    }
    ExpectInSequence(pair.down.Packages(), kDownSeries, 0x5018, size);
    pair.End();
}

int Queued(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Fourteen packages of 4000 bytes leave the front as TLS records of 8192, 8192, 8192, 7472,
// 8192, 8192 and 7652 bytes. Read from a full socket into the 4358-byte buffer, the first input's
// eight reads end inside the last record, with the last package's bytes still in the TLS layer
// and the socket empty; the front sends nothing more.
TEST(FtdcSessionTransport, SslPackagesLeftInTheTlsLayerArriveWithoutFurtherInput) {
    CSslLoopback tls;
    ASSERT_TRUE(tls.IsReady());
    CChannel* client = nullptr;
    CChannel* front = nullptr;
    ASSERT_TRUE(tls.Connect(&client, &front));
    int clientSocket = client->GetId();
    CSessionPair pair(front, client);
    const size_t size = 4000 - 36;
    const int count = 14;
    pair.HoldClient();
    pair.Send(count, 0, size);
    // At least the packages' bytes and the least a TLS record adds to each of the seven.
    const int onTheWire = count * (4000 + 6) + 7 * 21;
    WaitFor([&] { return Queued(clientSocket) >= onTheWire; }, std::chrono::seconds(5));
    EXPECT_GE(Queued(clientSocket), onTheWire);
    pair.ReleaseClient();
    EXPECT_TRUE(WaitFor([&] { return pair.down.Count() == count; }, std::chrono::seconds(3)))
        << pair.down.Count() << " of " << count;
    ExpectInSequence(pair.down.Packages(), kDownSeries, 0x5018, size);
    pair.End();
}

TEST(FtdcSessionTransport, UdpSessionsCarryPackagesBothWays) {
    int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    std::string location = "udp://127.0.0.1:" + std::to_string(port);
    CServiceName name(location.c_str(), true);
    CUdpServer server(&name);
    ASSERT_TRUE(server.IsOpen());
    CChannel* front = server.Accept();
    CUdpClient connecter;
    CChannel* client = connecter.Connect(&name);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(client, nullptr);
    // One datagram per package, so a burst must stay within the socket's receive buffer.
    ExchangeBothWays(front, client, 40, 200);
}

int LoopbackOnly(std::vector<uint32_t>* out) {
    in_addr a;
    inet_pton(AF_INET, "127.0.0.1", &a);
    *out = {a.s_addr};
    return CMultiAddress::LOOKUP_OK;
}

TEST(FtdcSessionTransport, MulticastSessionsCarryPackagesBothWays) {
    int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    CMultiAddress::TLocalAddressLookup previous = CMultiAddress::SetLocalAddressLookup(LoopbackOnly);
    int pid = static_cast<int>(getpid());
    std::string group = "239.255." + std::to_string(pid / 250 % 250 + 1) + "." +
                        std::to_string(pid % 250 + 1);
    std::string location = "multi://127.@" + group + ":" + std::to_string(port);
    CServiceName name(location.c_str(), true);
    CMultiServer server(&name);
    std::unique_ptr<CChannel> front(server.Accept());
    CMultiClient connecter;
    std::unique_ptr<CChannel> client(connecter.Connect(&name));
    CMultiAddress::SetLocalAddressLookup(previous);
    if (front == nullptr || client == nullptr) {
        GTEST_SKIP() << "multicast membership on the loopback interface is not available here";
    }
    // Nothing may leave this machine.
    for (CChannel* channel : {front.get(), client.get()}) {
        int ttl = 1;
        ASSERT_EQ(setsockopt(channel->GetId(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
    }
    ASSERT_EQ(client->Write(5, "probe"), 5);
    pollfd p = {front->GetId(), POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) {
        GTEST_SKIP() << "multicast datagrams are not looped back in this sandbox";
    }
    char probe[8];
    ASSERT_EQ(front->Read(sizeof probe, probe), 5);
    ExchangeBothWays(front.release(), client.release(), 40, 200);
}

} // namespace
