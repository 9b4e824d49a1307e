/*
 * Tests CChannelProtocol, the layer that moves packages between a channel and the layer above it.
 * Pushed bytes wait in a send cache until Flush or HandleOutput writes them in bounded chunks, or
 * are written at once after SetSendNoDelay or on a datagram channel. HandleInput reads into a
 * receive buffer and hands it to the attached upper layer, with at most eight reads per call. A
 * failed read is raised to the owner as event 0x1001 and a failed write as 0x1002. Each test
 * builds a scripted channel, an owner that records events and a recording upper layer.
 */
#include "channelprotocol/ChannelProtocol.h"

#include "event/SelectReactor.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"
#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::CEventRecorder;
using korv_test::CRecordingLayer;
using korv_test::CScriptedChannel;

namespace {

struct ChannelProtocolTest : ::testing::Test {
    CSelectReactor reactor{false};
    CScriptedChannel channel;
    // 4358 is the receive buffer size; the input tests queue reads of exactly that size so that
    // each read fills the buffer.
    CChannelProtocol protocol{&reactor, &channel, 4358};
    CEventRecorder owner{&reactor};
    CRecordingLayer upper{&reactor};
    void SetUp() override {
        // Events raised by the protocol go to this recorder, which is what the failure tests
        // inspect.
        protocol.SetOwner(&owner);
        upper.AttachLower(&protocol, 0);
    }
    void PushBytes(int count, char fill) {
        // The test drops its reference right after Push; the flush tests show the queued bytes
        // still go out afterwards.
        CPackage* package = korv_test::MakeOutgoing(std::string(count, fill));
        protocol.Push(package, &upper);
        package->Release();
    }
    std::pair<int, int> Ids() {
        // -7 is a sentinel, so a test can tell that GetIds overwrote both values.
        int read = -7;
        int write = -7;
        protocol.GetIds(&read, &write);
        return {read, write};
    }
};

TEST_F(ChannelProtocolTest, FlushWritesAtMostEightChunksOfAtMost8192Bytes) {
    // Four packages of 30000 bytes: two cache blocks of 32768 hold one each.
    for (char fill : {'a', 'b', 'c', 'd'}) {
        PushBytes(30000, fill);
    }
    EXPECT_TRUE(channel.written.empty());
    EXPECT_EQ(protocol.Flush(), 0);
    // 30000 = 3 × 8192 + 5424, so each package takes four writes, and a chunk does not run on into
    // the next package's block. Eight writes therefore end one flush after two packages, 60000
    // bytes.
    const std::vector<int> oneFlush = {8192, 8192, 8192, 5424, 8192, 8192, 8192, 5424};
    EXPECT_EQ(channel.writeSizes, oneFlush);
    EXPECT_EQ(channel.written, std::string(30000, 'a') + std::string(30000, 'b'));
    // HandleOutput drains the last two blocks in a second round of eight writes.
    EXPECT_EQ(protocol.HandleOutput(), 0);
    EXPECT_EQ(channel.written.size(), 120000u);
    EXPECT_EQ(channel.written.substr(60000), std::string(30000, 'c') + std::string(30000, 'd'));
    EXPECT_TRUE(protocol.IsSendCacheEmpty());
}

TEST_F(ChannelProtocolTest, WriteInterestOnlyWhileBytesAreQueued) {
    // The read side always watches the channel's descriptor, while the write side watches it only
    // while the send cache holds bytes.
    EXPECT_EQ(Ids(), std::make_pair(1000, int(NO_DESCRIPTOR)));
    PushBytes(10, 'x');
    EXPECT_EQ(Ids(), std::make_pair(1000, 1000));
    channel.writeCapacity = 4;
    // The channel takes at most 4 of the 10 queued bytes, so bytes remain and write interest stays
    // on.
    protocol.OnTimer(1);
    EXPECT_EQ(Ids(), std::make_pair(1000, 1000));
    channel.writeCapacity = 100;
    protocol.HandleOutput();
    EXPECT_EQ(Ids(), std::make_pair(1000, int(NO_DESCRIPTOR)));
    channel.Disconnect();
    PushBytes(10, 'y');
    // Once the channel is disconnected, neither side is watched, even with bytes queued.
    EXPECT_EQ(Ids(), std::make_pair(int(NO_DESCRIPTOR), int(NO_DESCRIPTOR)));
}

TEST_F(ChannelProtocolTest, ShortWriteEndsTheFlushAndKeepsTheRestInFront) {
    PushBytes(20000, 'p');
    PushBytes(5, 'q');
    channel.writeCapacity = 1000;
    EXPECT_EQ(protocol.Flush(), 0);
    // writeSizes records the size asked for, 8192, although the channel took only 1000; that short
    // write ends the flush.
    EXPECT_EQ(channel.writeSizes, std::vector<int>{8192});
    channel.writeCapacity = 1 << 30;
    protocol.Flush();
    // The unwritten 'p' bytes stay ahead of the 'q' package, so the stream arrives in order.
    EXPECT_EQ(channel.written, std::string(20000, 'p') + "qqqqq");
}

TEST_F(ChannelProtocolTest, FailedWriteRaises0x1002WithTheLayer) {
    PushBytes(10, 'x');
    channel.writeCapacity = -1;
    EXPECT_LT(protocol.Flush(), 0);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].id, 0x1002);
    EXPECT_EQ(owner.events[0].param, 0u);
    // The pointer is compared as a CProtocol*, because the event carries the layer through its
    // base type.
    EXPECT_EQ(owner.events[0].pointer, static_cast<void*>(static_cast<CProtocol*>(&protocol)));
}

TEST_F(ChannelProtocolTest, SendAtOnceWritesEveryPush) {
    protocol.SetSendNoDelay();
    PushBytes(3, 'z');
    EXPECT_EQ(channel.written, "zzz");
    channel.writeCapacity = -1;
    CPackage* package = korv_test::MakeOutgoing("w");
    // With sending at once, a failed write shows up directly as Push's negative result as well as
    // the 0x1002 event.
    EXPECT_LT(protocol.Push(package, &upper), 0);
    package->Release();
    EXPECT_EQ(owner.Ids(), std::vector<int>{0x1002});
}

TEST_F(ChannelProtocolTest, PackageLargerThanACacheBlockIsDroppedAndReported) {
    korv_test::CReportCapture monitor;
    // 32769 is one byte more than a 32768 cache block, so this package is dropped with one report
    // line, and the next one still goes out.
    PushBytes(32769, 'L');
    PushBytes(2, 's');
    protocol.Flush();
    EXPECT_EQ(channel.written, "ss");
    EXPECT_EQ(monitor.Lines().size(), 1u);
}

// Reads that fill the buffer suggest more is waiting; eight of them end one input anyway.
TEST_F(ChannelProtocolTest, InputReadsAtMostEightTimesWhileReadsFillTheBuffer) {
    upper.consume = true;
    for (char c : std::string("abcdefghij")) {
        channel.QueueRead(std::string(4358, c));
    }
    EXPECT_EQ(protocol.HandleInput(), 0);
    EXPECT_EQ(channel.readCalls, 8);
    ASSERT_EQ(upper.received.size(), 8u);
    // The eighth read held 'h'; two queued reads remain for the next input.
    EXPECT_EQ(upper.received.back(), std::string(4358, 'h'));
    EXPECT_TRUE(owner.events.empty());
}

// A channel with bytes of its own behind a short read (TLS records) is read on, up to eight
// times, each read landing behind the bytes the upper layer left.
TEST_F(ChannelProtocolTest, ChannelThatBuffersItselfIsReadOnAfterShortReads) {
    channel.drains = false;
    for (char c : std::string("abcdefghij")) {
        channel.QueueRead(std::string(1, c));
    }
    EXPECT_EQ(protocol.HandleInput(), 0);
    EXPECT_EQ(channel.readCalls, 8);
    ASSERT_EQ(upper.received.size(), 8u);
    EXPECT_EQ(upper.received.front(), "a");
    // The upper layer does not consume, so each delivery holds every byte read so far, eight in
    // the last one.
    EXPECT_EQ(upper.received.back(), "abcdefgh");
}

// A short read has emptied the socket; the next input appends behind what the upper layer left.
TEST_F(ChannelProtocolTest, ShortReadEndsTheInputAndTheNextAppendsBehindUnconsumedBytes) {
    channel.QueueRead("a");
    channel.QueueRead("b");
    EXPECT_EQ(protocol.HandleInput(), 0);
    EXPECT_EQ(channel.readCalls, 1);
    EXPECT_EQ(protocol.HandleInput(), 0);
    EXPECT_EQ(channel.readCalls, 2);
    ASSERT_EQ(upper.received.size(), 2u);
    EXPECT_EQ(upper.received.back(), "ab");
    EXPECT_EQ(upper.lowers.front(), &protocol);
    // The second read was offered one byte less room, because the unconsumed "a" still fills the
    // front of the buffer.
    EXPECT_EQ(channel.readRooms[1], 4358 - 1);
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(ChannelProtocolTest, NothingToReadEndsTheInputQuietly) {
    // An empty read ends the input with 0 and nothing delivered.
    EXPECT_EQ(protocol.HandleInput(), 0);
    EXPECT_EQ(channel.readCalls, 1);
    EXPECT_TRUE(upper.received.empty());
}

TEST_F(ChannelProtocolTest, FailedReadRaises0x1001) {
    channel.QueueRead("a");
    channel.FailReadsWhenDrained();
    EXPECT_EQ(protocol.HandleInput(), 0);
    // The first call reads "a"; the second finds the channel drained and failing, returns -1 and
    // raises 0x1001 once.
    EXPECT_EQ(protocol.HandleInput(), -1);
    EXPECT_EQ(upper.received.size(), 1u);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].id, 0x1001);
    EXPECT_EQ(owner.events[0].pointer, static_cast<void*>(static_cast<CProtocol*>(&protocol)));
}

TEST_F(ChannelProtocolTest, RefusedPackageEndsTheLinkInsteadOfComingBackForever) {
    channel.QueueRead("a");
    channel.QueueRead("b");
    upper.result = -1;
    // A refusal from the upper layer stops after one read, and the protocol ends the link by
    // reporting it as a read failure.
    EXPECT_EQ(protocol.HandleInput(), -1);
    EXPECT_EQ(channel.readCalls, 1);
    EXPECT_EQ(owner.Ids(), std::vector<int>{0x1001});
}

// A layer that has the session dropped on what it reads, as a malformed frame does.
class CDroppingLayer : public CRecordingLayer {
public:
    // Disconnects the channel inside HandlePackage, then returns the configured result through the
    // recording layer.
    CDroppingLayer(CReactor* reactor, CChannel* channel, int result)
        : CRecordingLayer(reactor), m_channel(channel) {
        this->result = result;
    }
    int HandlePackage(CPackage* package, CProtocol* lower) override {
        m_channel->Disconnect();
        return CRecordingLayer::HandlePackage(package, lower);
    }

private:
    CChannel* m_channel;
};

TEST_F(ChannelProtocolTest, LinkEndedByAnUpperLayerIsNotReportedAgain) {
    for (int result : {-3, 0}) {
        CScriptedChannel quiet;
        CChannelProtocol bottom(&reactor, &quiet, 64);
        CEventRecorder session(&reactor);
        bottom.SetOwner(&session);
        CDroppingLayer top(&reactor, &quiet, result);
        top.AttachLower(&bottom, 0);
        quiet.QueueRead("a");
        quiet.QueueRead("b");
        // HandleInput passes the upper layer's result through, whether -3 or 0, reads only once
        // and raises nothing, because the channel is already disconnected.
        EXPECT_EQ(bottom.HandleInput(), result);
        EXPECT_EQ(quiet.readCalls, 1) << result;
        EXPECT_TRUE(session.events.empty()) << result;
    }
}

TEST_F(ChannelProtocolTest, FullReceiveBufferEndsTheLink) {
    CScriptedChannel small;
    CChannelProtocol bottom(&reactor, &small, 4);
    CEventRecorder session(&reactor);
    bottom.SetOwner(&session);
    CRecordingLayer top(&reactor);
    top.AttachLower(&bottom, 0);
    small.QueueRead("abcdef");
    // Only four bytes fit, and the upper layer leaves them unconsumed; a full buffer with no room
    // to read ends the link with -1 and 0x1001.
    EXPECT_EQ(bottom.HandleInput(), -1);
    EXPECT_EQ(top.received, std::vector<std::string>{"abcd"});
    EXPECT_EQ(session.Ids(), std::vector<int>{0x1001});
}

TEST(ChannelDatagramTest, EachDatagramIsReadAloneAndWrittenWhole) {
    CSelectReactor reactor(false);
    CScriptedChannel channel(CChannel::CHANNEL_DATAGRAM);
    CChannelProtocol protocol(&reactor, &channel, 64);
    CRecordingLayer upper(&reactor);
    upper.AttachLower(&protocol, 0);
    channel.QueueRead("ab");
    channel.QueueRead("cd");
    protocol.HandleInput();
    // On a datagram channel, each read is delivered alone rather than appended to the previous
    // one.
    EXPECT_EQ(upper.received, (std::vector<std::string>{"ab", "cd"}));

    CPackage* package = korv_test::MakeOutgoing("datagram");
    EXPECT_EQ(protocol.Push(package, &upper), 0);
    EXPECT_EQ(channel.written, "datagram");
    EXPECT_TRUE(protocol.IsSendCacheEmpty());
    channel.writeCapacity = 3;
    // A datagram is not cached: when the channel takes only 3 of 8 bytes, Push fails with -1
    // instead of queuing the rest.
    EXPECT_EQ(protocol.Push(package, &upper), -1);
    package->Release();
}

TEST(ChannelPackageTest, PackageWithoutBufferReadsNothing) {
    korv_test::CReportCapture monitor;
    CScriptedChannel channel;
    channel.QueueRead("abc");
    CChannelPackage package(-1);
    // A package built with -1 has no buffer, so ReadFromChannel returns 0 without calling the
    // channel and reports one line.
    EXPECT_EQ(package.ReadFromChannel(&channel), 0);
    EXPECT_EQ(channel.readCalls, 0);
    ASSERT_EQ(monitor.Lines().size(), 1u);
    EXPECT_EQ(monitor.Lines()[0].rfind("mouse 5 CChannelPackage,CurrThreadID=[", 0), 0u);
}

} // namespace
