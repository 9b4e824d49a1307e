/*
 * Tests the XMP framing layer as it sits between a channel protocol over a scripted channel and a
 * recording upper layer. A manual clock stands in for time, and the owner records events. Each
 * fixture test feeds bytes up through the channel protocol's HandleInput and reads back what a
 * Flush wrote. Timer behaviour is driven by advancing the clock, syncing the reactor and then
 * calling OnTimer, in that order. The cases cover outgoing framing, heartbeat sending, warnings
 * and drops, peer announcements, reassembly, frame limits, slow upper layers, a stop on a missing
 * reserve, and a real socket pair.
 */
#include "xmpprotocol/XMPProtocol.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/SelectReactor.h"
#include "nkt_frame/channelprotocol/ProtocolTestKit.h"
#include "support/ReportCapture.h"
#include "support/ChildProcess.h"
#include "support/ManualClock.h"
#include "tcpnetwork/TcpChannel.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;
using korv_test::Bytes;
using korv_test::CEventRecorder;
using korv_test::CRecordingLayer;
using korv_test::CScriptedChannel;

namespace {

// The exact bytes XMP writes for a heartbeat: tests compare sent output against it and count how
// often it appears on the wire.
const std::string kHeartbeat = Bytes({0x00, 0x02, 0x00, 0x00, 0x05, 0x00});

std::string Announcement(uint32_t seconds) {
    // The value follows a fixed prefix as four big-endian bytes; for example, 33333 is 0x8235, so
    // the bytes are 00 00 82 35.
    return Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04}) +
           Bytes({static_cast<int>(seconds >> 24), static_cast<int>((seconds >> 16) & 0xFF),
                  static_cast<int>((seconds >> 8) & 0xFF), static_cast<int>(seconds & 0xFF)});
}

// A frame of the given type, raw extended header and content, with N taken from the content.
std::string Frame(int type, const std::string& ext, const std::string& content) {
    // The length is split into a high and a low byte, so 4096 gives 0x10 0x00 and 4097 gives 0x10
    // 0x01; the extended header's size must fit one byte.
    int n = static_cast<int>(content.size());
    return Bytes({type, static_cast<int>(ext.size()), n >> 8, n & 0xFF}) + ext + content;
}

// Channel, XMP and a recording layer under id 2, as an XMP session stacks them.
struct XMPStack : ::testing::Test {
    // Time starts at 1000 s after the zero of the clock, so Second() counts from construction
    // while logged times show 1000 onward.
    korv_test::CManualClock clock{1000 * 1000000LL};
    CSelectReactor reactor{false};
    CScriptedChannel channel;
    CChannelProtocol bottom{&reactor, &channel, 4358};
    CXMPProtocol xmp{&reactor};
    CRecordingLayer upper{&reactor};
    CEventRecorder owner{&reactor};

    void SetUp() override {
        // Upper is attached under id 2, so type-2 frames reach it. The owner hears events from
        // both XMP and the channel protocol.
        xmp.AttachLower(&bottom, 0);
        upper.AttachLower(&xmp, 2);
        xmp.SetOwner(&owner);
        bottom.SetOwner(&owner);
    }
    void Receive(const std::string& bytes) {
        channel.QueueRead(bytes);
        // Delivery is synchronous: by return, XMP has parsed the bytes and handed complete frames
        // to the upper layer.
        bottom.HandleInput();
    }
    std::string Sent() {
        // Flush first, so bytes still queued in the channel protocol are counted. Clearing
        // afterwards makes each call return only what was written since the last one.
        bottom.Flush();
        std::string out = channel.written;
        channel.written.clear();
        return out;
    }
    // One timer tick per second up to the given second after construction, each on a fresh turn's
// clock.
    void TickUntil(int second) {
        // Ticks one second at a time, so each limit is crossed on its own tick. SyncTime must come
        // before OnTimer, or the timer would see the old time. The call does nothing once the
        // clock is already at or past the target.
        while (clock.MonotonicMicroseconds() < (1000 + second) * 1000000LL) {
            clock.AdvanceMilliseconds(1000);
            reactor.SyncTime();
            xmp.OnTimer(1);
        }
    }
    int Second() { return static_cast<int>(clock.MonotonicMicroseconds() / 1000000) - 1000; }
};

TEST_F(XMPStack, HeaderReserveCoversTheChannelProtocol) {
    // GetActiveID follows the id each layer was attached with: 0 for XMP below, and 2 for upper.
    EXPECT_EQ(xmp.GetHeaderReserve(), 133);
    EXPECT_EQ(xmp.GetActiveID(), 0);
    EXPECT_EQ(upper.GetActiveID(), 2);
}

TEST_F(XMPStack, ContentFromAboveGetsAFourByteHeaderInItsReserve) {
    // The headroom matches XMP's reported reserve, so the 4-byte header can be written in front of
    // the content without a copy.
    CPackage* package = korv_test::MakeOutgoing("hello", 133);
    EXPECT_EQ(xmp.Push(package, &upper), 0);
    EXPECT_EQ(Sent(), Frame(2, "", "hello"));
    // After the push, the package still shows only the content: the header was written in front of
    // it, outside the package's own view.
    EXPECT_EQ(std::string(package->Address(), package->Length()), "hello");
    package->Release();

    package = korv_test::MakeOutgoing(std::string(4096, 'm'), 133);
    xmp.Push(package, &upper);
    EXPECT_EQ(Sent(), Frame(2, "", std::string(4096, 'm')));
    package->Release();
}

TEST_F(XMPStack, ContentTooLongForAFrameIsNotSent) {
    CPackage* package = korv_test::MakeOutgoing(std::string(4097, 'm'), 133);
    EXPECT_LT(xmp.Push(package, &upper), 0);
    // A refused push writes nothing, not even a header.
    EXPECT_EQ(Sent(), "");
    package->Release();
}

TEST_F(XMPStack, SetHeartbeatTimeoutClampsAndAnnounces) {
    struct TCase {
        uint32_t t;
        uint32_t timeout;
        uint32_t warning;
        std::string wire;
    };
    // The rows run in order on the same object, so each expectation depends on the row before it.
    // 0 and 3 are clamped to 4. The announced value is the timeout divided by three with integer
    // division: 10 gives 3, 4 gives 1 and 100000 gives 33333. 120 announces nothing because it
    // equals the default.
    const TCase cases[] = {
        {120, 120, 80, ""},
        {10, 10, 5, Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x03})},
        {0, 4, 0, Announcement(1)},
        {3, 4, 1, Announcement(1)},
        // Equal to the clamped time-out: nothing changes, not even the warning.
        {4, 4, 1, ""},
        {100000, 100000, 50000, Announcement(33333)},
    };
    for (const TCase& c : cases) {
        xmp.SetHeartbeatTimeout(c.t);
        EXPECT_EQ(xmp.GetReceiveTimeout(), c.timeout) << c.t;
        EXPECT_EQ(xmp.GetWarningInterval(), c.warning) << c.t;
        EXPECT_EQ(Sent(), c.wire) << c.t;
        // Setting our own receive timeout never changes the interval at which we send heartbeats.
        EXPECT_EQ(xmp.GetHeartbeatInterval(), 60u) << c.t;
    }
}

TEST_F(XMPStack, DefaultsHeartbeatAt60WarnAfter80DropAfter120) {
    std::vector<std::pair<int, int>> seen;  // (second, event)
    std::vector<int> heartbeats;
    // Events are stamped with the second at which they showed up. Our own heartbeats do not count
    // as heard, so the warning comes after 80 s of silence and the drop after 120 s.
    while (Second() < 121) {
        TickUntil(Second() + 1);
        for (const auto& e : owner.events) {
            seen.emplace_back(Second(), e.id);
        }
        owner.events.clear();
        std::string sent = Sent();
        if (!sent.empty()) {
            EXPECT_EQ(sent, kHeartbeat);
            heartbeats.push_back(Second());
        }
    }
    EXPECT_EQ(heartbeats, (std::vector<int>{60, 120}));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{81, 0x2101}, {121, 0x2001}}));
}

TEST_F(XMPStack, TimeoutOfTenWarnsAfterFiveAndDropsAfterTen) {
    korv_test::CReportCapture monitor;
    // The announcement sent by SetHeartbeatTimeout is discarded, so the later checks only see what
    // the timer does.
    xmp.SetHeartbeatTimeout(10);
    Sent();
    TickUntil(5);
    EXPECT_TRUE(owner.events.empty());
    TickUntil(6);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].id, 0x2101);
    // The parameter is the number of seconds of silence, 1006 − 1000 = 6, which matches the logged
    // times.
    EXPECT_EQ(owner.events[0].param, 6u);
    EXPECT_EQ(owner.events[0].pointer, static_cast<void*>(static_cast<CProtocol*>(&xmp)));
    TickUntil(10);
    EXPECT_EQ(owner.events.size(), 1u);
    TickUntil(11);
    EXPECT_EQ(owner.Ids(), (std::vector<int>{0x2101, 0x2001}));
    // Unlike the warning, the drop event carries 0.
    EXPECT_EQ(owner.events[1].param, 0u);
    EXPECT_EQ(monitor.Lines(),
              (std::vector<std::string>{
                  "nkt_frame 5 Heartbeat Receive Warning, CurrentTime=1006 LastTime=1000\n",
                  "nkt_frame 5 Heartbeat Receive Timeout, CurrentTime=1011 LastTime=1000\n"}));
}

TEST_F(XMPStack, TimeoutTickNeitherSendsNorWarns) {
    xmp.SetHeartbeatTimeout(10);
    Sent();
    // Nothing sent and nothing received for long past every limit at once.
    clock.AdvanceMilliseconds(200 * 1000);
    reactor.SyncTime();
    xmp.OnTimer(1);
    EXPECT_EQ(owner.Ids(), std::vector<int>{0x2001});
    EXPECT_EQ(Sent(), "");
}

TEST_F(XMPStack, WarningRepeatsEveryIntervalPlusOneWhileSilent) {
    xmp.SetHeartbeatTimeout(40);
    TickUntil(39);
    std::vector<uint32_t> params;
    for (const auto& e : owner.events) {
        params.push_back(e.param);
    }
    EXPECT_EQ(params, std::vector<uint32_t>{21});
    // A longer time-out leaves room for the next warning, one interval plus a second later.
    xmp.SetHeartbeatTimeout(100);
    TickUntil(85);
    params.clear();
    for (const auto& e : owner.events) {
        params.push_back(e.param);
    }
    EXPECT_EQ(params, (std::vector<uint32_t>{21, 51}));
}

TEST_F(XMPStack, EveryReceivedFrameRefreshesTheTimesAndHeartbeatsStayHere) {
    xmp.SetHeartbeatTimeout(10);
    for (int i = 0; i < 5; ++i) {
        // A frame every 4 s keeps a 10 s timeout from ever warning. Heartbeats are consumed here,
        // and only the data frame reaches the upper layer.
        TickUntil(Second() + 4);
        Receive(kHeartbeat);
    }
    TickUntil(Second() + 4);
    Receive(Frame(2, "", "data"));
    // Five silent seconds after the data frame pass quietly; the sixth brings the warning, as in
    // the 10 s timeout test.
    TickUntil(Second() + 5);
    EXPECT_TRUE(owner.events.empty());
    EXPECT_EQ(upper.received, std::vector<std::string>{"data"});
    TickUntil(Second() + 1);
    EXPECT_EQ(owner.Ids(), std::vector<int>{0x2101});
}

TEST_F(XMPStack, PeerAnnouncementSetsOurHeartbeatInterval) {
    // A peer's announcement sets only how often we send heartbeats. Our timeout and warning stay
    // at the defaults of 120 and 80, and nothing is sent in reply.
    Receive(Announcement(20));
    EXPECT_EQ(xmp.GetHeartbeatInterval(), 20u);
    EXPECT_EQ(xmp.GetReceiveTimeout(), 120u);
    EXPECT_EQ(xmp.GetWarningInterval(), 80u);
    EXPECT_EQ(Sent(), "");
    TickUntil(19);
    EXPECT_EQ(Sent(), "");
    TickUntil(20);
    EXPECT_EQ(Sent(), kHeartbeat);
    TickUntil(39);
    EXPECT_EQ(Sent(), "");
    TickUntil(40);
    EXPECT_EQ(Sent(), kHeartbeat);
    EXPECT_TRUE(upper.received.empty());
}

TEST_F(XMPStack, AdoptingThePeersTimeoutAnswersWithOurOwn) {
    // With this flag, an announcement of 20 makes our timeout 64 and our warning 32, and we answer
    // with 64 / 3 = 21.
    xmp.SetNegotiationFlags(CXMPProtocol::NEGOTIATE_ADOPT_TIMEOUT);
    Receive(Announcement(20));
    EXPECT_EQ(xmp.GetReceiveTimeout(), 64u);
    EXPECT_EQ(xmp.GetWarningInterval(), 32u);
    EXPECT_EQ(Sent(), Announcement(21));
    // The same implied time-out again changes nothing and announces nothing.
    Receive(Announcement(20));
    EXPECT_EQ(Sent(), "");
}

TEST_F(XMPStack, AnnouncementOfAnotherLengthIsIgnored) {
    // The first frame's entry gives a length other than 4 after the 7, and the second has no
    // extended header at all. Both are dropped quietly, with no malformed event and no change to
    // the interval.
    Receive(Frame(0, Bytes({7, 3, 0, 0, 20}), ""));
    Receive(Frame(0, "", ""));
    EXPECT_EQ(xmp.GetHeartbeatInterval(), 60u);
    EXPECT_TRUE(owner.events.empty());
    EXPECT_TRUE(upper.received.empty());
}

TEST_F(XMPStack, FrameInTwoPiecesIsDeliveredOnceAfterTheSecond) {
    const std::string frame = Frame(2, "", "abcdef");
    // A cut of 2 falls inside the 4-byte header; a cut of 7 falls after the header and 3 content
    // bytes. Either way, nothing is delivered until the frame is complete.
    for (size_t cut : {size_t{2}, size_t{7}}) {
        upper.received.clear();
        Receive(frame.substr(0, cut));
        EXPECT_TRUE(upper.received.empty()) << cut;
        Receive(frame.substr(cut));
        EXPECT_EQ(upper.received, std::vector<std::string>{"abcdef"}) << cut;
    }
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(XMPStack, SeveralFramesInOneReadAreDeliveredInOrder) {
    // The heartbeat is consumed by XMP, and the type-3 frame has no layer above here. Only the
    // type-2 frames come up, including an empty one and one with an extended header, and they keep
    // their order.
    Receive(Frame(2, "", "one") + kHeartbeat + Frame(2, Bytes({9, 0}), "two") + Frame(3, "", "x") +
            Frame(2, "", "") + Frame(2, "", "three") + Frame(2, "", "fo"));
    EXPECT_EQ(upper.received, (std::vector<std::string>{"one", "two", "", "three", "fo"}));
}

// A top layer whose every package keeps the thread for a while, as a slow callback does.
class CSlowLayer : public CRecordingLayer {
public:
    CSlowLayer(CReactor* reactor, korv_test::CManualClock* clock, const std::string* wire)
        : CRecordingLayer(reactor), m_clock(clock), m_wire(wire) {}
    int HandlePackage(CPackage* package, CProtocol* lower) override {
        // Counts the heartbeats already on the wire before each package, then spends 300 ms of
        // clock time without the reactor syncing, as a callback that holds the thread would.
        heartbeatsSeen.push_back(Count(*m_wire, kHeartbeat));
        m_clock->AdvanceMilliseconds(300);
        return CRecordingLayer::HandlePackage(package, lower);
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        // Searching again from at + 1 counts overlapping occurrences as well.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }
    // Heartbeats on the wire as each package arrived.
    std::vector<size_t> heartbeatsSeen;

private:
    korv_test::CManualClock* m_clock;
    const std::string* m_wire;
};

// 40 packages of 300 ms each in one read: 12 s within one turn, against a peer that wants a
// heartbeat every second and a time-out of our own of 4 s.
TEST_F(XMPStack, SlowCallbacksWithinOneTurnNeitherSilenceUsNorDropThePeer) {
    // The layer watches channel.written directly, so it sees each write as it happens without
    // calling Sent().
    CSlowLayer slow(&reactor, &clock, &channel.written);
    slow.AttachLower(&xmp, 3);
    xmp.SetHeartbeatTimeout(4);
    Receive(Announcement(1));
    Sent();
    std::string backlog;
    for (int i = 0; i < 40; ++i) {
        backlog += Frame(3, "", "p" + std::to_string(i));
    }
    // 40 packages at 300 ms each is 12 s in a single turn, with a peer asking for a heartbeat
    // every second.
    Receive(backlog);
    ASSERT_EQ(slow.received.size(), 40u);
    // Written while the turn went on, no writable notice needed: never more than 1.5 s apart.
    int quietFrom = -1;
    // Five packages span 1.5 s. The first index at which the count has not grown across the next
    // five marks the start of a quiet stretch.
    for (size_t i = 5; i < slow.heartbeatsSeen.size() && quietFrom < 0; ++i) {
        if (slow.heartbeatsSeen[i] == slow.heartbeatsSeen[i - 5]) {
            quietFrom = static_cast<int>(i) - 5;
        }
    }
    EXPECT_EQ(quietFrom, -1) << "no heartbeat in 1.5 s from package " << quietFrom << " on";
    EXPECT_GE(CSlowLayer::Count(channel.written, kHeartbeat), 10u);
    // The turn ends: the frames read in it count as heard, to the last.
    reactor.SyncTime();
    // No warning here, although the clock moved 12 s since the last sync: the frames read during
    // the turn count as heard.
    xmp.OnTimer(1);
    EXPECT_TRUE(owner.events.empty());
    // Then real silence: warned, and dropped once more than 4 s have passed since the last frame.
    for (int i = 0; i < 4; ++i) {
        clock.AdvanceMilliseconds(1000);
        reactor.SyncTime();
        xmp.OnTimer(1);
    }
    EXPECT_EQ(owner.Ids(), (std::vector<int>{0x2101, 0x2001}));
}

// The session ends on the failed write, and the frames after it are not handed up.
TEST_F(XMPStack, AHeartbeatThatCannotBeWrittenEndsTheTurnsDelivery) {
    CSlowLayer slow(&reactor, &clock, &channel.written);
    slow.AttachLower(&xmp, 3);
    Receive(Announcement(1));
    // From here on, every write to the scripted channel fails.
    channel.writeCapacity = -1;
    owner.channelToClose = &channel;
    std::string backlog;
    for (int i = 0; i < 10; ++i) {
        backlog += Frame(3, "", "p" + std::to_string(i));
    }
    Receive(backlog);
    // The fifth frame comes a second after the start: its heartbeat is the first write.
    EXPECT_EQ(owner.Ids(), std::vector<int>{0x1002});
    // Packages 0 to 3 arrive at 0, 0.3, 0.6 and 0.9 s. Package 4 arrives at 1.2 s, past the 1 s
    // interval, so its heartbeat is written, fails, and delivery stops.
    EXPECT_EQ(slow.received.size(), 4u);
}

TEST_F(XMPStack, FrameLimitsDecideBetweenDeliveryAndADrop) {
    struct TCase {
        const char* name;
        std::string bytes;
        bool malformed;
        std::string delivered;
    };
    const TCase cases[] = {
        {"4096 content bytes", Frame(2, "", std::string(4096, 'c')), false, std::string(4096, 'c')},
        {"4097 content bytes", Frame(2, "", std::string(4097, 'c')), true, ""},
        {"N 4097, header alone", Bytes({2, 0, 0x10, 0x01}), true, ""},
        {"E 0", Frame(2, "", "e0"), false, "e0"},
        {"E 1", Frame(2, Bytes({9}), "e1"), true, ""},
        {"E 2", Frame(2, Bytes({9, 0}), "e2"), false, "e2"},
        {"E 127", Frame(2, Bytes({9, 125}) + std::string(125, 'x'), "e127"), false, "e127"},
        {"E 128", Frame(2, Bytes({9, 126}) + std::string(126, 'x'), "e128"), true, ""},
        {"E 128, header alone", Bytes({2, 128, 0, 0}), true, ""},
        {"entry longer than E", Frame(2, Bytes({9, 5}), "abcdefgh"), true, ""},
        {"announcement longer than E", Frame(0, Bytes({7, 4, 0, 0}), Bytes({0, 20})), true, ""},
        {"entry shorter than E", Frame(2, Bytes({9, 1, 'a', 'b'}), "e4"), false, "e4"},
    };
    for (const TCase& c : cases) {
        CScriptedChannel wire;
        CChannelProtocol channelLayer(&reactor, &wire, 4358);
        CXMPProtocol framing(&reactor);
        CRecordingLayer top(&reactor);
        CEventRecorder session(&reactor);
        framing.AttachLower(&channelLayer, 0);
        top.AttachLower(&framing, 2);
        framing.SetOwner(&session);
        channelLayer.SetOwner(&session);
        session.channelToClose = &wire;
        // Each case gets its own stack, and a valid frame is appended afterwards. A malformed
        // frame stops delivery, so even "after" does not arrive.
        wire.QueueRead(c.bytes + Frame(2, "", "after"));
        channelLayer.HandleInput();
        if (c.malformed) {
            EXPECT_EQ(session.Ids(), std::vector<int>{0x2003}) << c.name;
            EXPECT_TRUE(top.received.empty()) << c.name;
        } else {
            EXPECT_TRUE(session.events.empty()) << c.name;
            EXPECT_EQ(top.received, (std::vector<std::string>{c.delivered, "after"})) << c.name;
        }
        // In no row is the interval changed, so no announcement applies, including the one whose
        // entry runs past E.
        EXPECT_EQ(framing.GetHeartbeatInterval(), 60u) << c.name;
    }
}

TEST(XMPFrameTest, PackageWithoutRoomForTheHeaderStopsTheProcess) {
    korv_test::TChildResult child = korv_test::RunInChild([] {
        CSelectReactor reactor(false);
        CScriptedChannel channel;
        CChannelProtocol bottom(&reactor, &channel, 64);
        CXMPProtocol xmp(&reactor);
        CRecordingLayer upper(&reactor);
        xmp.AttachLower(&bottom, 0);
        upper.AttachLower(&xmp, 2);
        // With no headroom, there is no room for XMP's header; the child ends with status 3 and
        // writes nothing to standard output.
        CPackage* package = korv_test::MakeOutgoing("no room", 0);
        xmp.Push(package, &upper);
    });
    EXPECT_EQ(child.exitCode, 3);
    EXPECT_EQ(child.out, "");
}

// Over a socket pair with the real TCP channel: the announcement leaves as the hand-written bytes,
// and what the peer writes in pieces is put together.
TEST(XMPSocketTest, WireBytesOverASocketPair) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    korv_test::CManualClock clock(5 * 1000000LL);
    CSelectReactor reactor(false);
    CTcpChannel channel(fds[0]);
    CChannelProtocol bottom(&reactor, &channel, 4358);
    CXMPProtocol xmp(&reactor);
    CRecordingLayer upper(&reactor);
    xmp.AttachLower(&bottom, 0);
    upper.AttachLower(&xmp, 2);

    // Starting at 5 s, 60 s later the timer sends a heartbeat. The announcement of 10 / 3 = 3
    // follows it, so the peer reads the two in that order.
    clock.AdvanceMilliseconds(60 * 1000);
    reactor.SyncTime();
    xmp.OnTimer(1);
    xmp.SetHeartbeatTimeout(10);
    ASSERT_EQ(bottom.Flush(), 0);
    const std::string expected =
        kHeartbeat + Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x03});
    std::string got(expected.size(), '\0');
    ASSERT_EQ(read(fds[1], &got[0], got.size()), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, expected);

    const std::string frame = Frame(2, "", "over the wire");
    // The first 5 bytes hold the 4-byte header and one content byte, so nothing is delivered until
    // the rest is read.
    ASSERT_EQ(write(fds[1], frame.data(), 5), 5);
    bottom.HandleInput();
    EXPECT_TRUE(upper.received.empty());
    ASSERT_EQ(write(fds[1], frame.data() + 5, frame.size() - 5),
              static_cast<ssize_t>(frame.size() - 5));
    bottom.HandleInput();
    EXPECT_EQ(upper.received, std::vector<std::string>{"over the wire"});
    close(fds[1]);
}

} // namespace
