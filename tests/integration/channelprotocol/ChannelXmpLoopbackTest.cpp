// Two channel + XMP stacks on their own running reactors, joined by loopback TCP: packages travel
// both ways through the send caches and the receive loop, and a closed peer ends the other link.
#include "channelprotocol/ChannelProtocol.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"
#include "support/ReactorRunner.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"
#include "xmpprotocol/XMPProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace varno_nkt;

namespace {

// Uses korv_test::WaitFor's default timeout and polling interval.
bool WaitUntil(const std::function<bool()>& done) {
    return korv_test::WaitFor(done);
}

// Content of the i-th package: its number, then a pattern, 4 to 4096 bytes in all.
std::string Content(int i) {
    // The size cycles through the range: i = 0 gives 4, i = 1 gives 1001, and i = 5 gives 4 + 4985
    // % 4093 = 896. The largest possible size is 4 + 4092 = 4096.
    int size = 4 + (i * 997) % 4093;
    std::string s(static_cast<size_t>(size), '\0');
    // The package number is stored big-endian in the first four bytes.
    s[0] = static_cast<char>(i >> 24);
    s[1] = static_cast<char>(i >> 16);
    s[2] = static_cast<char>(i >> 8);
    s[3] = static_cast<char>(i);
    for (int k = 4; k < size; ++k) {
        // The letter pattern is shifted by i, so two packages of equal size still differ.
        s[static_cast<size_t>(k)] = static_cast<char>('a' + (i + k) % 26);
    }
    return s;
}

// One end: its stack, and a handler through which the test thread acts on the loop's thread.
class CEnd : public CEventHandler {
public:
    // Commands the test thread sends with SendEvent; it returns HandleEvent's value, so the counts
    // are read on the loop's thread.
    enum { SEND_BURST = 1, RECEIVED_COUNT = 2, EVENT_COUNT = 3, CLOSE = 4 };

    // The stack is built bottom-up: channel protocol, then XMP, then a recording layer on top.
    // Events from both the XMP and channel layers go to the recorder.
    CEnd(CReactor* reactor, CChannel* channel)
        : CEventHandler(reactor),
          m_channel(channel),
          bottom(reactor, channel, 4358),
          xmp(reactor),
          top(reactor),
          owner(reactor) {
        xmp.AttachLower(&bottom, 0);
        top.AttachLower(&xmp, 2);
        xmp.SetOwner(&owner);
        bottom.SetOwner(&owner);
        // As a session does: every event ends the link.
        owner.channelToClose = channel;
        // Registering the bottom layer lets the reactor poll the channel for this end.
        reactor->RegisterIO(&bottom);
    }

    // Runs on the loop's thread, so the stack and the recorder are only touched there while the
    // loop runs.
    int HandleEvent(int eventId, uint32_t param, void*) override {
        switch (eventId) {
        case SEND_BURST:
            // param is the number of packages to send. Each one reserves room for the XMP header
            // before going down through the top layer.
            for (int i = 0; i < static_cast<int>(param); ++i) {
                CPackage* package = korv_test::MakeOutgoing(Content(i), xmp.GetHeaderReserve());
                top.Send(package, nullptr);
                package->Release();
            }
            return 0;
        case RECEIVED_COUNT:
            return static_cast<int>(top.received.size());
        case EVENT_COUNT:
            return static_cast<int>(owner.events.size());
        case CLOSE:
            // Disconnects this end's own channel; the peer then sees the link closed.
            m_channel->Disconnect();
            return 0;
        default:
            return 0;
        }
    }

private:
    CChannel* m_channel;

public:
    CChannelProtocol bottom;
    CXMPProtocol xmp;
    korv_test::CRecordingLayer top;
    korv_test::CEventRecorder owner;
};

struct LoopbackPair : ::testing::Test {
    CSelectReactor reactorA;
    CSelectReactor reactorB;
    std::unique_ptr<CChannel> channelA;
    std::unique_ptr<CChannel> channelB;
    std::unique_ptr<CEnd> endA;
    std::unique_ptr<CEnd> endB;

    // Port 0 lets the system pick a free port, and GetPort then supplies the real one for the
    // client.
    void SetUp() override {
        CServiceName listen("tcp://127.0.0.1:0");
        CTcpServer server(&listen);
        ASSERT_GE(server.GetId(), 0);
        CServiceName peer(("tcp://127.0.0.1:" + std::to_string(listen.GetPort())).c_str());
        CTcpClient client;
        channelA.reset(client.Connect(&peer));
        ASSERT_NE(channelA, nullptr);
        // Accept is polled until the client's connection arrives.
        ASSERT_TRUE(WaitUntil([&] {
            channelB.reset(server.Accept());
            return channelB != nullptr;
        }));
        // Both ends are built, and their I/O registered, before either loop starts.
        endA = std::make_unique<CEnd>(&reactorA, channelA.get());
        endB = std::make_unique<CEnd>(&reactorB, channelB.get());
        ASSERT_TRUE(reactorA.Create());
        ASSERT_TRUE(reactorB.Create());
    }
    // Both loops are stopped before either is joined, so neither join waits on a loop that is
    // still running.
    void TearDown() override {
        reactorA.Stop();
        reactorB.Stop();
        reactorA.Join();
        reactorB.Join();
        // Handlers go while no loop runs, the channels after the layers that use them.
        endA.reset();
        endB.reset();
    }
    // Reads the recorder directly, so it is called only after the loops are joined.
    static void ExpectInOrder(const CEnd& end, int count) {
        ASSERT_EQ(end.top.received.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(end.top.received[static_cast<size_t>(i)], Content(i)) << i;
        }
    }
};

TEST_F(LoopbackPair, PackagesTravelBothWaysWholeAndInOrder) {
    const int count = 400;
    // 400 packages of varying size go each way at once, through each end's send cache.
    endA->SendEvent(CEnd::SEND_BURST, count, nullptr);
    endB->SendEvent(CEnd::SEND_BURST, count, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        return endA->SendEvent(CEnd::RECEIVED_COUNT, 0, nullptr) >= count &&
               endB->SendEvent(CEnd::RECEIVED_COUNT, 0, nullptr) >= count;
    }));
    // Any event would have ended the link, so none is allowed during the transfer.
    EXPECT_EQ(endA->SendEvent(CEnd::EVENT_COUNT, 0, nullptr), 0);
    EXPECT_EQ(endB->SendEvent(CEnd::EVENT_COUNT, 0, nullptr), 0);
    // The loops are joined first so that received and the send caches can be read from this
    // thread.
    reactorA.Stop();
    reactorB.Stop();
    reactorA.Join();
    reactorB.Join();
    ExpectInOrder(*endA, count);
    ExpectInOrder(*endB, count);
    // Everything queued for sending has gone out.
    EXPECT_TRUE(endA->bottom.IsSendCacheEmpty());
    EXPECT_TRUE(endB->bottom.IsSendCacheEmpty());
}

TEST_F(LoopbackPair, ClosedPeerRaises0x1001AtTheOtherEnd) {
    endA->SendEvent(CEnd::SEND_BURST, 3, nullptr);
    // B must have received all three packages before A closes, so the close does not cut a
    // transfer short.
    ASSERT_TRUE(WaitUntil([&] { return endB->SendEvent(CEnd::RECEIVED_COUNT, 0, nullptr) == 3; }));
    endA->SendEvent(CEnd::CLOSE, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return endB->SendEvent(CEnd::EVENT_COUNT, 0, nullptr) > 0; }));
    // Only B is stopped here; A keeps running until TearDown.
    reactorB.Stop();
    reactorB.Join();
    ASSERT_FALSE(endB->owner.events.empty());
    // The first event recorded at B is 0x1001, and its pointer is B's bottom layer seen as a
    // CProtocol.
    EXPECT_EQ(endB->owner.events[0].id, 0x1001);
    EXPECT_EQ(endB->owner.events[0].pointer,
              static_cast<void*>(static_cast<CProtocol*>(&endB->bottom)));
}

} // namespace
