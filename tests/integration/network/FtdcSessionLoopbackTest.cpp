// FTDC sessions over loopback, each on its own reactor thread: published flows arrive in
// sequence, heartbeats keep a link up, and each kind of failure ends a session with its reason.
#include "integration/network/SessionKit.h"
#include "flow/CachedFlow.h"
#include "support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace varno_nkt;
using namespace korv_test;

namespace {

std::string Payload(int i) { return "message " + std::to_string(i); }

void AppendPackages(CFlow& flow, int count, uint32_t tid) {
    for (int i = 1; i <= count; i++) {
        std::string package = FtdcPackage(tid, static_cast<uint32_t>(i), Payload(i));
        flow.Append(package.data(), static_cast<int>(package.size()));
    }
}

// Reads from fd until the peer closes or ms pass without data.
std::string ReadUntilClosed(int fd, int ms) {
    std::string bytes;
    char buffer[4096];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) == 1) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// True when the other end closed within ms; what it sent before is read and dropped.
bool PeerClosed(int fd, int ms) {
    char buffer[4096];
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) == 1) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return false;
        }
    }
    return false;
}

// A session on one reactor whose peer is a raw socket the test drives.
class RawPeerTest : public ::testing::Test {
protected:
    void Open(CReactorRunner& runner) {
        CServiceName target(listener.Location().c_str());
        CChannel* channel = CNetworkFactory::GetInstance()->Connect(&target);
        ASSERT_NE(channel, nullptr);
        peer = listener.Accept(5000);
        ASSERT_GE(peer, 0);
        session = StartSession(runner, channel, &callback);
    }

    CLoopbackAcceptor listener;
    int peer = -1;
    CRecordingCallback callback;
    CFTDCSession* session = nullptr;
};

TEST(FtdcSessionLoopback, PublishedFlowArrivesInSequenceAndOtherTopicsReachTheResponseHandler) {
    CReactorRunner front;
    CReactorRunner client;
    TChannelPair pair = ConnectLoopbackPair();
    ASSERT_NE(pair.server, nullptr);
    CRecordingCallback frontCallback;
    CRecordingCallback clientCallback;
    CFTDCSession* sender = StartSession(front, pair.server, &frontCallback);
    CFTDCSession* receiver = StartSession(client, pair.client, &clientCallback);

    CRecordingSubscriber subscriber(7);
    CRecordingRspHandler handler;
    client.Run([&] {
        receiver->RegisterSubscriber(&subscriber);
        receiver->SetRspHandler(&handler);
    });

    // More than one batch of the publish loop, and a topic the receiver has no subscriber for.
    CCachedFlow topic7(false, 0, 32768, 2);
    CCachedFlow topic9(false, 0, 32768, 2);
    front.Run([&] {
        AppendPackages(topic7, 100, 0x5018);
        AppendPackages(topic9, 3, 0x5019);
        sender->Publish(&topic7, 7, 0);
        sender->Publish(&topic9, 9, 0);
    });
    ASSERT_TRUE(WaitFor([&] { return subscriber.Count() == 100 && handler.Packages().size() == 3; }));

    std::vector<TFtdcView> got = subscriber.Packages();
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].valid);
        EXPECT_EQ(got[i].version, 10);
        EXPECT_EQ(got[i].series, 7u);
        EXPECT_EQ(got[i].sequenceNo, i + 1);
        EXPECT_EQ(got[i].tid, 0x5018u);
        EXPECT_EQ(got[i].requestId, i + 1);
        EXPECT_NE(got[i].content.find(Payload(static_cast<int>(i + 1))), std::string::npos);
    }
    std::vector<TFtdcView> others = handler.Packages();
    for (size_t i = 0; i < others.size(); i++) {
        EXPECT_EQ(others[i].series, 9u);
        EXPECT_EQ(others[i].sequenceNo, i + 1);
        EXPECT_EQ(others[i].tid, 0x5019u);
    }

    // More appended later goes out from where the end point stands.
    front.Run([&] {
        std::string package = FtdcPackage(0x5018, 101, Payload(101));
        topic7.Append(package.data(), static_cast<int>(package.size()));
    });
    ASSERT_TRUE(WaitFor([&] { return subscriber.Count() == 101; }));
    EXPECT_EQ(subscriber.Packages().back().sequenceNo, 101u);

    EXPECT_TRUE(EndSession(front, sender, frontCallback));
    EXPECT_EQ(frontCallback.Reasons(), std::vector<int>{0});
    ASSERT_TRUE(WaitFor([&] { return clientCallback.Ended(); }));
    EXPECT_EQ(clientCallback.Reasons(), std::vector<int>{0x1001});
}

// Both ends ask for a 4 s time-out, so each announces 1 s to the other: the heartbeats that
// follow keep the link up for far longer than the time-out, without a warning.
TEST(FtdcSessionLoopback, HeartbeatsKeepBothEndsUp) {
    ProcessClock();
    CReactorRunner front;
    CReactorRunner client;
    TChannelPair pair = ConnectLoopbackPair();
    ASSERT_NE(pair.server, nullptr);
    CRecordingCallback frontCallback;
    CRecordingCallback clientCallback;
    CFTDCSession* a = StartSession(front, pair.server, &frontCallback);
    CFTDCSession* b = StartSession(client, pair.client, &clientCallback);
    front.Run([&] { a->SetHeartbeatTimeout(4); });
    client.Run([&] { b->SetHeartbeatTimeout(4); });

    for (int second = 1; second <= 12; second++) {
        int64_t now = Advance(1000);
        ASSERT_TRUE(front.SettleAt(now));
        ASSERT_TRUE(client.SettleAt(now));
        // Let the heartbeats of this second cross before time moves on.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(frontCallback.Ended()) << "second " << second;
        ASSERT_FALSE(clientCallback.Ended()) << "second " << second;
    }
    EXPECT_TRUE(frontCallback.Warnings().empty());
    EXPECT_TRUE(clientCallback.Warnings().empty());

    EXPECT_TRUE(EndSession(front, a, frontCallback));
    EXPECT_TRUE(WaitFor([&] { return clientCallback.Ended(); }));
}

// With a 4 s time-out and a peer that never sends, the warning comes after more than 2 s of
// silence and the drop after more than 4 s.
TEST_F(RawPeerTest, SilentPeerIsDroppedWith0x2001AfterTheTimeout) {
    ProcessClock();
    CReactorRunner runner;
    ASSERT_NO_FATAL_FAILURE(Open(runner));
    runner.Run([&] { session->SetHeartbeatTimeout(4); });

    for (int second = 1; second <= 4; second++) {
        ASSERT_TRUE(runner.SettleAt(Advance(1000)));
        ASSERT_FALSE(callback.Ended()) << "second " << second;
    }
    std::vector<std::pair<int, int>> warnings = callback.Warnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front().first, 0x2101);
    EXPECT_GT(warnings.front().second, 2);

    ASSERT_TRUE(runner.SettleAt(Advance(1000)));
    ASSERT_TRUE(WaitFor([&] { return callback.Ended(); }));
    EXPECT_EQ(callback.Reasons(), std::vector<int>{0x2001});
    EXPECT_TRUE(PeerClosed(peer, 5000));
}

TEST_F(RawPeerTest, ClosedPeerGives0x1001) {
    CReactorRunner runner;
    ASSERT_NO_FATAL_FAILURE(Open(runner));
    listener.CloseAccepted(peer);
    ASSERT_TRUE(WaitFor([&] { return callback.Ended(); }));
    EXPECT_EQ(callback.Reasons(), std::vector<int>{0x1001});
}

// What the peer sends decides the reason: a malformed XMP frame, a malformed FTDC package.
TEST_F(RawPeerTest, MalformedInputEndsTheSessionWithItsReason) {
    struct TCase {
        const char* name;
        std::string bytes;
        int reason;
    };
    std::string badLength = FtdcPackage(0x5019, 1, "x");
    badLength[5] = static_cast<char>(badLength[5] + 1);
    const TCase cases[] = {
        {"extended header length 1", std::string("\x02\x01\x00\x00", 4), 0x2003},
        {"content over 4096", std::string("\x02\x00\x10\x01", 4), 0x2003},
        {"ftdc content length", OnTheWire(badLength), 0xA001},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLoopbackAcceptor fresh;
        CReactorRunner runner;
        CServiceName target(fresh.Location().c_str());
        CChannel* channel = CNetworkFactory::GetInstance()->Connect(&target);
        ASSERT_NE(channel, nullptr);
        int fd = fresh.Accept(5000);
        ASSERT_GE(fd, 0);
        CRecordingCallback ended;
        StartSession(runner, channel, &ended);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        ASSERT_TRUE(WaitFor([&] { return ended.Ended(); }));
        EXPECT_EQ(ended.Reasons(), std::vector<int>{c.reason});
    }
}

// A requested end publishes what the flows hold and writes it before the channel closes.
TEST_F(RawPeerTest, RequestedDisconnectSendsWhatIsQueuedFirst) {
    CReactorRunner runner;
    ASSERT_NO_FATAL_FAILURE(Open(runner));
    CCachedFlow flow(false, 0, 32768, 2);
    runner.Run([&] {
        AppendPackages(flow, 5, 0x5018);
        session->Publish(&flow, 3, 0);
        session->Disconnect(0);
    });
    std::vector<TFtdcView> sent = ReadWire(ReadUntilClosed(peer, 5000));
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(sent[i].series, 3u);
        EXPECT_EQ(sent[i].sequenceNo, i + 1);
    }
    ASSERT_TRUE(WaitFor([&] { return callback.Ended(); }));
    EXPECT_EQ(callback.Reasons(), std::vector<int>{0});
}

} // namespace
