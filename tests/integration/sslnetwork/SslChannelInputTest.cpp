// A channel protocol on a TLS channel, driven turn by turn on the test's thread: what the TLS
// layer has already taken off the socket must still reach the stack.
#include "channelprotocol/ChannelProtocol.h"
#include "event/SelectReactor.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"
#include "support/SslLoopback.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace varno_nkt;

namespace {

constexpr int kBufferSize = 4358;
// Fewest bytes a TLS 1.2 or 1.3 record adds to what it carries.
constexpr int kMinRecordOverhead = 21;

int Queued(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Writes each record with one write, so each travels as one TLS record.
bool SendRecords(CChannel& channel, const std::string& records, size_t recordSize) {
    for (size_t at = 0; at < records.size();) {
        int n = channel.Write(static_cast<int>(recordSize), records.data() + at);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            pollfd p = {channel.GetId(), POLLOUT, 0};
            poll(&p, 1, 100);
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) {
        all += part;
    }
    return all;
}

// Records of two full buffers and 100 bytes: the eight reads of one input take two records and
// all but the last 100 bytes of the third, which then sit inside the TLS layer while the socket
// is empty. Only the reactor can bring them up: the peer sends nothing more.
TEST(SslChannelInput, BytesHeldInsideTheTlsLayerAreHandedUpOnTheNextTurn) {
    korv_test::CSslLoopback tls;
    ASSERT_TRUE(tls.IsReady());
    CChannel* client = nullptr;
    CChannel* server = nullptr;
    ASSERT_TRUE(tls.Connect(&client, &server));
    std::unique_ptr<CChannel> sender(client);
    std::unique_ptr<CChannel> receiver(server);

    CSelectReactor reactor;
    CChannelProtocol bottom(&reactor, receiver.get(), kBufferSize);
    korv_test::CRecordingLayer top(&reactor);
    top.consume = true;
    top.AttachLower(&bottom, 0);
    reactor.RegisterIO(&bottom);

    const size_t recordSize = 2 * kBufferSize + 100;
    std::string records;
    for (char fill : {'a', 'b', 'c'}) {
        records += std::string(recordSize, fill);
    }
    ASSERT_TRUE(SendRecords(*sender, records, recordSize));
    // Everything is on the receiving socket before the first turn reads it.
    const int onTheWire = static_cast<int>(records.size()) + 3 * kMinRecordOverhead;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Queued(receiver->GetId()) < onTheWire && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(Queued(receiver->GetId()), onTheWire);

    reactor.DispatchIOs();
    EXPECT_EQ(Joined(top.received).size(), records.size() - 100);
    EXPECT_EQ(Queued(receiver->GetId()), 0);
    for (int turn = 0; turn < 3; ++turn) {
        reactor.DispatchIOs();
    }
    EXPECT_TRUE(Joined(top.received) == records);
    EXPECT_TRUE(receiver->IsConnected());
    reactor.RemoveIO(&bottom);
}

} // namespace
