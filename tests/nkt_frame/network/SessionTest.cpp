// Sessions on a reactor that never runs, over a channel without a socket: ids, the one disconnect
// with its reason, what a requested end still sends, routing of received packages, end points
// that a failure inside the publish loop must not pull away.
#include "network/Session.h"
#include "nkt_frame/network/FakeChannel.h"
#include "nkt_frame/network/ReactorDrain.h"
#include "support/ChildProcess.h"
#include "support/FtdcBytes.h"
#include "support/ManualClock.h"
#include "support/OutputText.h"
#include "support/ReportCapture.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "flow/Package.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCPubEndPoint.h"
#include "ftdprotocol/FTDCSession.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "xmpprotocol/XMPSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace varno_nkt;
using namespace korv_test;

namespace {

// Records each disconnect reason and each warning pair in the order the session reports them.
// Connect notices are ignored.
class CCallback : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CSession*, int event, int parameter) override {
        warnings.push_back({event, parameter});
    }
    // A session should report its end exactly once, so tests expect a single entry here.
    std::vector<int> reasons;
    std::vector<std::pair<int, int>> warnings;
};

// A request or response handler that writes its name into a log shared with the other handler.
// From that log a test can tell which of the two received a package, and in what order.
class CHandler : public CFtdcRspCallback {
public:
    explicit CHandler(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
    int HandleResponse(CFTDCPackage* package, CFTDCSession*) override {
        m_log->push_back(m_name);
        // Decodes from the package's address and length as delivered, so the view shows whether
        // the header is still in place.
        views.push_back(ReadFtdc(package->Address(), package->Length()));
        return 0;
    }
    std::vector<TFtdcView> views;

private:
    // Owned by the test, which must keep it alive as long as this handler.
    std::vector<std::string>* m_log;
    const char* m_name;
};

// Ends its session from inside the delivery, as an owner reacting to a message may.
class CEndingSubscriber : public CFTDCSubscriber {
public:
    // Reports this series to the session. The delivery test builds its packages with series 4 and
    // passes 4 here so that the subscriber takes them.
    explicit CEndingSubscriber(uint16_t series) : m_series(series) {}
    void SetCommPhaseNo(uint16_t) override {}
    uint16_t GetSequenceSeries() override { return m_series; }
    int GetReceivedCount() override { return received; }
    // Counts first and then ends the session while the session is still inside its own delivery
    // loop. Reason 0 marks this as a requested end.
    void HandleMessage(CFTDCPackage*) override {
        received++;
        if (session != nullptr) {
            session->Disconnect(0);
        }
    }
    int received = 0;
    // With no session set, the subscriber only counts.
    CSession* session = nullptr;

private:
    uint16_t m_series;
};

// Wraps the bytes in a CPackage and pushes them into the session's channel protocol directly,
// without a flow. Whether they reach the fake channel at once depends on the session's no-delay
// flags: with none set they stay queued.
void QueueBytes(CSession* session, const std::string& bytes) {
    CPackage package;
    package.ConstructAllocate(static_cast<int>(bytes.size()), 0);
    package.OpenBody();
    package.Truncate(0);
    package.AppendData(bytes.data(), static_cast<int>(bytes.size()));
    session->GetChannelProtocol()->Push(&package, nullptr);
}

void AppendPackages(CFlow& flow, int count) {
    for (int i = 1; i <= count; i++) {
        // Each package carries tid 0x5018, the loop number i from 1 to count, and the body "req".
        std::string package = FtdcPackage(0x5018, static_cast<uint32_t>(i), "req");
        flow.Append(package.data(), static_cast<int>(package.size()));
    }
}

// The reactor never runs. The drain takes the events sessions post to it, and the log records
// writes, disconnects and deletion of the fake channels. The reactor is declared before the drain,
// which keeps its address.
class SessionTest : public ::testing::Test {
protected:
    CSelectReactor reactor;
    CReactorDrain drain{&reactor};
    TFakeChannelLog log;
    CCallback callback;

    // The channel writes into the fixture's log. The session that receives it through
    // CChannelHandOver owns it and deletes it.
    CFakeChannel* NewChannel() { return new CFakeChannel(&log); }

    // The session's end event as the next reactor turn serves it.
    void Turn() { drain.Drain(); }
};

TEST_F(SessionTest, IdsJoinTheSecondAndAProcessWideCount) {
    // Installs wall time 1700000000 s with monotonic time 0, so session ids come from a known
    // second.
    CManualClock clock(0, 1700000000LL * 1000000);
    // The count is process-wide and other tests create sessions too, so only the difference is
    // checked.
    uint32_t before = CSession::GetSessionCount();
    TFakeChannelLog other;
    auto* first = new CSession(&reactor, CChannelHandOver(NewChannel()), 4358);
    // An XMP session draws from the same count, which is why it gets expected + 1.
    auto* second = new CXMPSession(&reactor, CChannelHandOver(new CFakeChannel(&other)));
    EXPECT_EQ(CSession::GetSessionCount(), before + 2);
    // The seconds are shifted left 16 bits and the cast keeps only the low 32 bits. 1700000000 mod
    // 65536 is 61696, so the id is 61696 × 65536 = 4043309056 plus before + 1.
    uint32_t expected = static_cast<uint32_t>(1700000000ULL * 65536 + before + 1);
    EXPECT_EQ(first->GetSessionID(), expected);
    EXPECT_EQ(second->GetSessionID(), expected + 1);
    // Deleting a session deletes the channel it owns, as the deleted flags show.
    delete first;
    delete second;
    EXPECT_TRUE(log.deleted);
    EXPECT_TRUE(other.deleted);
}

TEST_F(SessionTest, DisconnectHappensOnceAndTheFirstReasonWins) {
    auto* session = new CXMPSession(&reactor, CChannelHandOver(NewChannel()));
    session->SetCallback(&callback);
    // The receive timeout starts the end. The read error and Disconnect(0) that follow change
    // neither the reason nor the count of disconnects.
    session->HandleEvent(MSG_XMP_RECV_TIMEOUT, 0, nullptr);
    session->HandleEvent(MSG_CHANNEL_READ_ERROR, 0, nullptr);
    session->Disconnect(0);
    EXPECT_EQ(log.disconnects, 1);
    // One end event is queued; the callback hears of it on a later turn, and the session is
    // gone after it.
    EXPECT_TRUE(callback.reasons.empty());
    std::vector<TEvent> ends;
    // Take collects the posted events without serving them, so the test can check that exactly one
    // end event targets this session.
    for (const TEvent& event : drain.Take()) {
        if (event.handler == session) {
            ends.push_back(event);
        }
    }
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].eventId, MSG_SESSION_END);
    EXPECT_EQ(ends[0].param, static_cast<uint32_t>(MSG_XMP_RECV_TIMEOUT));
    // Serving the end event by hand, as a reactor turn would, gives the callback the first reason.
    // The session then deletes itself and its channel, so it must not be touched after this call.
    session->HandleEvent(ends[0].eventId, ends[0].param, ends[0].pointer);
    EXPECT_EQ(callback.reasons, std::vector<int>{MSG_XMP_RECV_TIMEOUT});
    EXPECT_TRUE(log.deleted);
}

TEST_F(SessionTest, RequestedDisconnectWritesWhatIsQueuedAndAFailedWriteBecomes0x1002) {
    struct TCase {
        const char* name;
        int reason;
        bool writable;
        const char* written;
        int heard;
    };
    // A requested end (reason 0) writes what is queued before closing. If that write fails, the
    // reason becomes MSG_CHANNEL_WRITE_ERROR. An end for a failure drops the queue unwritten.
    const TCase cases[] = {
        {"requested", 0, true, "queued", 0},
        {"requested, write fails", 0, false, "", MSG_CHANNEL_WRITE_ERROR},
        {"failure", MSG_XMP_RECV_TIMEOUT, true, "", MSG_XMP_RECV_TIMEOUT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own log and callback, because each session is freed on its own end
        // turn and leaves no shared record.
        TFakeChannelLog caseLog;
        CCallback caseCallback;
        auto* channel = new CFakeChannel(&caseLog);
        channel->writable = c.writable;
        auto* session = new CSession(&reactor, CChannelHandOver(channel), 4358);
        session->SetCallback(&caseCallback);
        QueueBytes(session, "queued");
        session->Disconnect(c.reason);
        EXPECT_EQ(caseLog.written, c.written);
        EXPECT_EQ(caseLog.disconnects, 1);
        // The turn serves the end event, which reports the reason and deletes the session, so no
        // delete follows.
        Turn();
        EXPECT_EQ(caseCallback.reasons, std::vector<int>{c.heard});
    }
}

TEST_F(SessionTest, RequestedDisconnectPublishesWhatTheFlowsHoldAndAFailureDoesNot) {
    // Runs once for a requested end (0) and once for a failure reason.
    for (int reason : {0, static_cast<int>(MSG_XMP_RECV_TIMEOUT)}) {
        SCOPED_TRACE(reason);
        TFakeChannelLog caseLog;
        CCallback caseCallback;
        CCachedFlow flow(false, 0, 32768, 2);
        AppendPackages(flow, 3);
        auto* session = new CFTDCSession(&reactor, CChannelHandOver(new CFakeChannel(&caseLog)));
        session->SetCallback(&caseCallback);
        // Series 5 is stamped on every package sent from this flow, as the loop below checks.
        session->Publish(&flow, 5, 0);
        session->Disconnect(reason);
        std::vector<TFtdcView> sent = ReadWire(caseLog.written);
        if (reason == 0) {
            // The requested end publishes all three packages before closing, numbered 1 to 3
            // within series 5. The failure end sends none.
            ASSERT_EQ(sent.size(), 3u);
            for (size_t i = 0; i < sent.size(); i++) {
                EXPECT_EQ(sent[i].series, 5u);
                EXPECT_EQ(sent[i].sequenceNo, i + 1);
            }
        } else {
            EXPECT_TRUE(sent.empty());
        }
        Turn();
        EXPECT_EQ(caseCallback.reasons, std::vector<int>{reason});
    }
}

// The first flow's batch is flushed and the write fails: the session ends inside the publish
// loop, which must still be able to walk on to the second flow's end point.
TEST_F(SessionTest, WriteFailureInsideThePublishLoopLeavesItsEndPointsUntilItReturns) {
    CCachedFlow first(false, 0, 32768, 2);
    CCachedFlow second(false, 0, 32768, 2);
    AppendPackages(first, 2);
    AppendPackages(second, 2);
    auto* channel = NewChannel();
    channel->writable = false;
    auto* session = new CFTDCSession(&reactor, CChannelHandOver(channel));
    session->SetCallback(&callback);
    // Flushing each batch makes the first flow's write happen inside Publish, where the unwritable
    // channel fails it.
    session->SetTcpSendNoDelayFlag(CFTDCSession::NO_DELAY_GROUP);
    session->Publish(&first, 1, 0);
    session->Publish(&second, 2, 0);
    int readId = NO_DESCRIPTOR;
    int writeId = NO_DESCRIPTOR;
    // A disconnecting session asks the reactor for no descriptor at all, so both ids come back as
    // NO_DESCRIPTOR.
    session->GetIds(&readId, &writeId);
    EXPECT_TRUE(session->IsDisconnecting());
    EXPECT_EQ(readId, NO_DESCRIPTOR);
    EXPECT_EQ(writeId, NO_DESCRIPTOR);
    Turn();
    // The write error ends the session exactly once, even though the publish loop went on to the
    // second flow.
    EXPECT_EQ(callback.reasons, std::vector<int>{MSG_CHANNEL_WRITE_ERROR});
}

// A subscriber that ends the session while its package is being delivered.
TEST_F(SessionTest, DisconnectFromInsideADeliveryIsSafe) {
    auto* channel = NewChannel();
    // Two packages, series 4 with sequence numbers 1 and 2. The subscriber disconnects on the
    // first. The check allows the second package either to be delivered or not.
    channel->input = OnTheWire(FtdcPackage(0x5019, 1, "a", 0, 4, 1)) +
                     OnTheWire(FtdcPackage(0x5019, 2, "b", 0, 4, 2));
    auto* session = new CFTDCSession(&reactor, CChannelHandOver(channel));
    session->SetCallback(&callback);
    CEndingSubscriber subscriber(4);
    subscriber.session = session;
    session->RegisterSubscriber(&subscriber);
    session->HandleInput();
    EXPECT_GE(subscriber.received, 1);
    Turn();
    // The only reason heard is the 0 from the subscriber's Disconnect.
    EXPECT_EQ(callback.reasons, std::vector<int>{0});
}

TEST_F(SessionTest, NoDelayFlags) {
    struct TCase {
        int flags;
        bool atOnce;
        bool perBatch;
    };
    // Value 2 writes each push at once, and value 1 flushes per batch. Value 3 behaves like 2,
    // with per-batch off.
    const TCase cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.flags);
        TFakeChannelLog caseLog;
        auto* session = new CFTDCSession(&reactor, CChannelHandOver(new CFakeChannel(&caseLog)));
        session->SetTcpSendNoDelayFlag(c.flags);
        EXPECT_EQ(session->GetFlushPerBatch(), c.perBatch);
        QueueBytes(session, "now");
        EXPECT_EQ(caseLog.written, c.atOnce ? "now" : "");
        // No end event was queued, so the session is deleted directly.
        delete session;
    }
}

// Each batch is written at once under NO_DELAY_GROUP, so nothing stays queued; while the flow
// still holds messages the session must ask for writability, or the next batch would wait for
// the reactor's whole idle wait.
TEST_F(SessionTest, FlushedBatchesKeepTheSessionWatchingForWritesUntilTheFlowIsSent) {
    CCachedFlow flow(false, 0, 65536, 2);
    // Two full batches plus 5, so the flow cannot be sent in one call.
    const int total = 2 * CFTDCPubEndPoint::MAX_PACKAGES_PER_CALL + 5;
    AppendPackages(flow, total);
    auto* channel = NewChannel();
    auto* session = new CFTDCSession(&reactor, CChannelHandOver(channel));
    session->SetCallback(&callback);
    session->SetTcpSendNoDelayFlag(CFTDCSession::NO_DELAY_GROUP);
    session->Publish(&flow, 7, 0);
    std::vector<int> writeIds;
    for (int turn = 0; turn < 4; turn++) {
        int readId = NO_DESCRIPTOR;
        int writeId = NO_DESCRIPTOR;
        session->GetIds(&readId, &writeId);
        // A write id equal to the read id means the session is watching its channel for writes.
        // Mapping that to 1 keeps the expectation independent of the fake channel's descriptor
        // number.
        writeIds.push_back(writeId == readId ? 1 : writeId);
    }
    // The first two calls still watch for writes; the last two watch for none. By the end every
    // package has been written.
    EXPECT_EQ(writeIds, (std::vector<int>{1, 1, NO_DESCRIPTOR, NO_DESCRIPTOR}));
    EXPECT_EQ(ReadWire(log.written).size(), static_cast<size_t>(total));
    delete session;
}

// Packages no subscriber takes: 'R' to the request handler, 'O' to the response handler, and
// everything else to the request handler when there is one, else to the response handler.
TEST_F(SessionTest, RoutingOfPackagesNoSubscriberTakes) {
    struct TCase {
        char type;
        bool request;
        bool response;
        const char* expected;
    };
    // A type of 0 stands for any type other than 'R' or 'O'. An empty expected string means
    // neither handler is reached.
    const TCase cases[] = {
        {'R', true, true, "req"},   {'O', true, true, "rsp"},  {'R', false, true, "rsp"},
        {'O', true, false, "req"},  {0, true, true, "req"},    {0, false, true, "rsp"},
        {0, false, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("type ") + (c.type == 0 ? '0' : c.type) + (c.request ? " req" : "") +
                     (c.response ? " rsp" : ""));
        // Captures reports so the lost-data line can be counted.
        CReportCapture reports;
        std::vector<std::string> reached;
        CHandler request(&reached, "req");
        CHandler response(&reached, "rsp");
        TFakeChannelLog caseLog;
        auto* channel = new CFakeChannel(&caseLog);
        channel->input = OnTheWire(FtdcPackage(0x5019, 9, "x", c.type, 3, 1));
        auto* session = new CFTDCSession(&reactor, CChannelHandOver(channel));
        if (c.request) {
            session->SetReqHandler(&request);
        }
        if (c.response) {
            session->SetRspHandler(&response);
        }
        session->HandleInput();
        // Each case delivers to at most one handler.
        EXPECT_EQ(reached, c.expected[0] == 0 ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.expected});
        // The handler sees the package with its header in place.
        for (const TFtdcView& view : request.views.empty() ? response.views : request.views) {
            EXPECT_EQ(view.tid, 0x5019u);
            EXPECT_EQ(view.series, 3u);
        }
        if (c.expected[0] == 0) {
            // With no handler the package is dropped and reported once, with its tid.
            EXPECT_EQ(reports.Starting("nkt_frame 3 CFTDCSession, no handler, data lost. Tid [0x00005019]")
                          .size(),
                      1u);
        }
        delete session;
    }
}

// Packages of type 'E' come from a peer of an early revision: the session notes it once.
TEST_F(SessionTest, EarlyRevisionPeerIsNotedOnce) {
    CReportCapture reports;
    std::vector<std::string> reached;
    CHandler response(&reached, "rsp");
    auto* channel = NewChannel();
    // Two 'E' packages with sequence numbers 7 and 8, and only a response handler set.
    channel->input = OnTheWire(FtdcPackage(0x5019, 1, "a", 'E', 1, 7)) +
                     OnTheWire(FtdcPackage(0x5019, 2, "b", 'E', 1, 8));
    auto* session = new CFTDCSession(&reactor, CChannelHandOver(channel));
    session->SetRspHandler(&response);
    // The flag starts false and is set by the first 'E' package.
    EXPECT_FALSE(session->IsOldPeer());
    session->HandleInput();
    EXPECT_TRUE(session->IsOldPeer());
    ASSERT_EQ(response.views.size(), 2u);
    EXPECT_EQ(response.views[0].sequenceNo, 7u);
    EXPECT_EQ(response.views[1].sequenceNo, 8u);
    // The note appears once, although two 'E' packages arrived.
    EXPECT_EQ(reports.Starting("nkt_frame 5 client using old vimbra api.").size(), 1u);
    delete session;
}

TEST_F(SessionTest, WarningReachesTheCallbackWithItsSeconds) {
    auto* session = new CFTDCSession(&reactor, CChannelHandOver(NewChannel()));
    // A warning that arrives before a callback is set is dropped without effect.
    session->HandleEvent(MSG_XMP_RECV_WARNING, 7, nullptr);
    session->SetCallback(&callback);
    session->HandleEvent(MSG_XMP_RECV_WARNING, 6, nullptr);
    EXPECT_EQ(callback.warnings, (std::vector<std::pair<int, int>>{{MSG_XMP_RECV_WARNING, 6}}));
    // A warning does not start an end.
    EXPECT_FALSE(session->IsDisconnecting());
    delete session;
}

TEST(SessionNullChannel, IsADesignErrorThatStopsTheProcess) {
    // A null channel stops the process, so the constructor runs in a child and only its exit code
    // and output are checked.
    TChildResult child = RunInChild([] {
        CSelectReactor reactor;
        new CSession(&reactor, CChannelHandOver(nullptr), 4358);
    });
    EXPECT_NE(child.exitCode, 0);
    // rfind from position 0 is a starts-with check. The line number in the message is masked to N.
    EXPECT_EQ(MaskLineNumbers(child.out).rfind("DesignError:CXTPControl can't use NULL channel in line N", 0),
              0u)
        << child.out;
}

} // namespace

// Only the owning handle becomes a hand-over by itself: a raw channel taken out of a handle with
// get() must not compile into a session, which would then free it a second time.
TEST(ChannelHandOver, OnlyTheOwningHandleConvertsImplicitly) {
    // An owning handle passed by reference converts implicitly.
    EXPECT_TRUE((std::is_convertible<std::unique_ptr<CChannel>&, CChannelHandOver>::value));
    EXPECT_FALSE((std::is_convertible<CChannel*, CChannelHandOver>::value));
    EXPECT_FALSE((std::is_convertible<CFakeChannel*, CChannelHandOver>::value));
    // A raw pointer can still be handed over explicitly, as the tests above do with
    // CChannelHandOver(NewChannel()).
    EXPECT_TRUE((std::is_constructible<CChannelHandOver, CChannel*>::value));
}
