// The name-server client one step at a time on a reactor that never runs: the alternation of
// front and name-server passes, the reply that replaces the fronts, and replies that never come.
#include "korvuserapi/NsSession.h"
#include "korvuserapi/NsSessionFactory.h"
#include "network/ConnecterManager.h"
#include "nkt_frame/network/FakeChannel.h"
#include "nkt_frame/network/ReactorDrain.h"
#include "support/ChildProcess.h"

#include "event/ConnectReactor.h"
#include "event/SelectReactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;
using korv_test::CFakeChannel;
using korv_test::CReactorDrain;
using korv_test::TFakeChannelLog;

namespace {

class CTestNsFactory : public CNsSessionFactory {
public:
    CTestNsFactory(CReactor* reactor, CConnectReactor* connectReactor)
        : CNsSessionFactory(reactor, 1, connectReactor) {
        SetRandomStart(false);
    }
    CSession* CreateSession(std::unique_ptr<CChannel>& channel, int) override {
        created++;
        lastSession = new CSession(GetReactor(), channel, 4096);
        return lastSession;
    }
    int created = 0;
    CSession* lastSession = nullptr;
};

std::vector<std::string> Locations(CConnecterManager* manager) {
    std::vector<std::string> locations;
    for (int i = 0; i < manager->GetCount(); i++) {
        locations.push_back(manager->GetEntry(i)->serviceName.GetLocation());
    }
    return locations;
}

std::string Zero() {
    return std::string(1, '\0');
}

// A factory on its own reactor, with two fronts, and the steps that bring it to a name server.
// Connect attempts go to a connect reactor of the stage's own, whose thread never starts: they
// stay queued there and go with their connecter manager, whatever another test did with the
// process's connect thread.
struct TNsStage {
    CConnectReactor connect;
    CSelectReactor reactor;
    CReactorDrain drain{&reactor};
    // Channels write to their logs when deleted, which may be as late as the factory's end.
    TFakeChannelLog nsLog;
    TFakeChannelLog frontLog;
    CTestNsFactory factory{&reactor, &connect};

    TNsStage() {
        factory.RegisterFront("tcp://127.0.0.2:1", 0);
        factory.RegisterFront("tcp://127.0.0.3:2", 0);
    }

    void Result(CChannel* channel) { factory.HandleEvent(MSG_CONNECT_RESULT, 0, channel); }

    int LastTimerInterval() {
        int interval = -1;
        for (const korv_test::TTimerSet& set : drain.timersSet) {
            if (set.handler == &factory && set.timerId == 1) {
                interval = set.interval;
            }
        }
        return interval;
    }

    // A front pass in which every front fails: name-server mode, timer 1 at 5000 ms.
    void FailFrontPass() {
        factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
        ASSERT_EQ(factory.GetFrontManager()->GetCurrentIndex(), 0);
        for (int i = 0; i < factory.GetFrontManager()->GetCount(); i++) {
            Result(nullptr);
        }
        ASSERT_TRUE(factory.IsNsMode());
        drain.timersSet.clear();
        drain.Drain();
        ASSERT_EQ(LastTimerInterval(), 5000);
    }

    // After a failed front pass, the timer's name-server pass reaches its first name server,
    // which accepts.
    CFakeChannel* ConnectNameServer(TFakeChannelLog* log) {
        FailFrontPass();
        factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
        EXPECT_EQ(factory.GetNsManager()->GetCurrentIndex(), 0);
        auto* channel = new CFakeChannel(log);
        Result(channel);
        EXPECT_NE(factory.GetNsSession(), nullptr);
        EXPECT_EQ(factory.GetNsManager()->GetEntry(0)->channel, channel);
        EXPECT_FALSE(factory.GetNsManager()->IsConnecting());
        return channel;
    }

    // The reply or the end of the session has been handled: the session is gone and a front
    // pass has begun from the first front; over no fronts it has ended at once, and the next
    // name-server pass waits 5000 ms.
    void ExpectFrontPassAfterNameServer(const TFakeChannelLog& log) {
        drain.timersSet.clear();
        drain.Drain();
        EXPECT_EQ(factory.GetNsSession(), nullptr);
        EXPECT_TRUE(log.deleted);
        EXPECT_EQ(factory.GetNsManager()->GetEntry(0)->channel, nullptr);
        if (factory.GetFrontManager()->GetCount() > 0) {
            EXPECT_FALSE(factory.IsNsMode());
            EXPECT_EQ(factory.GetFrontManager()->GetCurrentIndex(), 0);
        } else {
            EXPECT_TRUE(factory.IsNsMode());
            EXPECT_EQ(LastTimerInterval(), 5000);
        }
    }
};

class NsSessionFactoryTest : public ::testing::Test, public TNsStage {};

TEST_F(NsSessionFactoryTest, ReplyReplacesTheFrontsAndAFrontPassFollowsAtOnce) {
    factory.RegisterNameServer("tcp://127.0.1.1:1");
    TFakeChannelLog& log = nsLog;
    CFakeChannel* channel = ConnectNameServer(&log);

    // The reply comes in two reads; nothing is taken before its zero.
    channel->input = "tcp://127.0.0.7:7\r\ntcp://127.0";
    factory.GetNsSession()->HandleInput();
    EXPECT_EQ(Locations(factory.GetFrontManager()).size(), 2u);
    channel->input = ".0.8:8" + Zero() + "tcp://127.0.0.9:9" + Zero();
    factory.GetNsSession()->HandleInput();
    EXPECT_EQ(Locations(factory.GetFrontManager()),
              (std::vector<std::string>{"tcp://127.0.0.7:7", "tcp://127.0.0.8:8"}));
    // The client closes the connection itself; it sent nothing.
    EXPECT_TRUE(log.disconnected);
    EXPECT_EQ(log.written, "");
    ExpectFrontPassAfterNameServer(log);
    EXPECT_EQ(factory.GetFrontManager()->GetEntry(0)->id, 0);

    // The new fronts are tried like any others.
    Result(new CFakeChannel(&frontLog));
    EXPECT_EQ(factory.created, 1);
    EXPECT_EQ(factory.GetFrontManager()->GetEntry(0)->channel, factory.lastSession->GetChannel());
}

TEST_F(NsSessionFactoryTest, ReplyTextGivesOneFrontPerEntryInOrder) {
    struct Case {
        const char* what;
        std::string reply;
        std::vector<std::string> fronts;
    } cases[] = {
        {"carriage return and line feed",
         "tcp://127.0.0.5:1\r\ntcp://127.0.0.6:2\r\n" + Zero(),
         {"tcp://127.0.0.5:1", "tcp://127.0.0.6:2"}},
        {"no final line feed",
         "tcp://127.0.0.5:1\ntcp://127.0.0.6:2" + Zero(),
         {"tcp://127.0.0.5:1", "tcp://127.0.0.6:2"}},
        {"runs of delimiters",
         "\r\n\n\rtcp://127.0.0.5:1\r\r\n\ntcp://127.0.0.6:2\n\n" + Zero(),
         {"tcp://127.0.0.5:1", "tcp://127.0.0.6:2"}},
        {"only delimiters", "\r\n\r\n" + Zero(), {}},
        {"nothing", Zero(), {}},
        {"garbage kept as written", "\x01\x7f zz\tq\n" + Zero(), {"\x01\x7f zz\tq"}},
        {"a reply of 1024 bytes",
         "tcp://127.0.0.5:1\n" + std::string(1005, 'x') + Zero(),
         {"tcp://127.0.0.5:1", std::string(1005, 'x')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNsStage stage;
        stage.factory.RegisterNameServer("tcp://127.0.1.1:1");
        TFakeChannelLog& log = stage.nsLog;
        CFakeChannel* channel = stage.ConnectNameServer(&log);
        channel->input = c.reply;
        stage.factory.GetNsSession()->HandleInput();
        EXPECT_EQ(Locations(stage.factory.GetFrontManager()), c.fronts);
        stage.ExpectFrontPassAfterNameServer(log);
    }
}

// A name server that closes without a complete reply, sends one too long, or stays silent past
// the reply timer, ends the name-server pass as a failed one: the fronts stay and a front pass
// follows.
TEST_F(NsSessionFactoryTest, SessionEndingWithoutReplyEndsThePass) {
    struct Case {
        const char* what;
        std::string input;
        bool peerCloses;
        bool silent;
    } cases[] = {
        {"closed at once", "", true, false},
        {"closed within the text", "tcp://127.0.0.7:7\r\ntcp://127.0", true, false},
        {"1024 bytes without a zero", std::string(1024, 'a'), false, false},
        {"a zero after 1024 bytes", std::string(1100, 'a') + Zero(), false, false},
        {"silent", "", false, true},
        {"silent within the text", "tcp://127.0.0.7:7\r\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNsStage stage;
        stage.factory.RegisterNameServer("tcp://127.0.1.1:1");
        TFakeChannelLog& log = stage.nsLog;
        CFakeChannel* channel = stage.ConnectNameServer(&log);
        channel->input = c.input;
        channel->failWhenDrained = c.peerCloses;
        CNsSession* session = stage.factory.GetNsSession();
        stage.drain.timersSet.clear();
        stage.drain.Drain();
        int replyTimer = -1;
        for (const korv_test::TTimerSet& set : stage.drain.timersSet) {
            if (set.handler == session && set.timerId == CNsSession::REPLY_TIMER) {
                replyTimer = set.interval;
            }
        }
        EXPECT_EQ(replyTimer, 10000);
        session->HandleInput();
        if (c.silent) {
            stage.drain.Drain();
            ASSERT_EQ(stage.factory.GetNsSession(), session);
            session->OnTimer(CNsSession::REPLY_TIMER);
        }
        EXPECT_EQ(Locations(stage.factory.GetFrontManager()),
                  (std::vector<std::string>{"tcp://127.0.0.2:1", "tcp://127.0.0.3:2"}));
        stage.ExpectFrontPassAfterNameServer(log);
    }
}

// An end of pass from the manager of the other mode is late news of a pass already handled.
TEST_F(NsSessionFactoryTest, PassEndOfTheOtherKindChangesNothing) {
    factory.HandleEvent(MSG_CONNECT_PASS_ENDED, 0, factory.GetNsManager());
    EXPECT_FALSE(factory.IsNsMode());
    EXPECT_FALSE(factory.GetFrontManager()->IsConnecting());
    FailFrontPass();
    factory.HandleEvent(MSG_CONNECT_PASS_ENDED, 0, factory.GetFrontManager());
    EXPECT_TRUE(factory.IsNsMode());
    drain.timersSet.clear();
    drain.Drain();
    EXPECT_TRUE(drain.timersSet.empty());
}

TEST_F(NsSessionFactoryTest, NameServersThatAllFailOrNoneAtAllLeadToAFrontPassAtOnce) {
    // None registered: the name-server pass ends as soon as it begins.
    FailFrontPass();
    factory.OnTimer(1);
    EXPECT_FALSE(factory.IsNsMode());
    EXPECT_EQ(factory.GetFrontManager()->GetCurrentIndex(), 0);
    for (int i = 0; i < 2; i++) {
        Result(nullptr);
    }
    drain.Drain();

    // Two that refuse: each is tried in turn, then the fronts again.
    factory.RegisterNameServer("tcp://127.0.1.1:1");
    factory.RegisterNameServer("tcp://127.0.1.2:2");
    ASSERT_TRUE(factory.IsNsMode());
    factory.OnTimer(1);
    ASSERT_TRUE(factory.GetNsManager()->IsConnecting());
    Result(nullptr);
    EXPECT_TRUE(factory.GetNsManager()->IsConnecting());
    EXPECT_TRUE(factory.IsNsMode());
    Result(nullptr);
    EXPECT_FALSE(factory.GetNsManager()->IsConnecting());
    EXPECT_FALSE(factory.IsNsMode());
    EXPECT_EQ(factory.GetFrontManager()->GetCurrentIndex(), 0);
}

TEST_F(NsSessionFactoryTest, LostSessionLeadsToANameServerPass5000msLater) {
    factory.RegisterNameServer("tcp://127.0.1.1:1");
    factory.OnTimer(1);
    Result(new CFakeChannel(&frontLog));
    ASSERT_EQ(factory.GetSessionCount(), 1);
    EXPECT_FALSE(factory.IsNsMode());

    factory.lastSession->HandleEvent(MSG_CHANNEL_READ_ERROR, 0, nullptr);
    drain.timersSet.clear();
    drain.Drain();
    EXPECT_EQ(factory.GetSessionCount(), 0);
    EXPECT_TRUE(factory.IsNsMode());
    EXPECT_EQ(LastTimerInterval(), 5000);
    EXPECT_FALSE(factory.GetNsManager()->IsConnecting());

    factory.OnTimer(1);
    EXPECT_EQ(factory.GetNsManager()->GetCurrentIndex(), 0);
    EXPECT_FALSE(factory.GetFrontManager()->IsConnecting());
}

// Each pass rotates the list by a random number modulo its length, one step moving the last to the front;
// the pass then goes on in list order.
TEST_F(NsSessionFactoryTest, EachPassRotatesTheNameServersByARandomNumber) {
    for (int i = 1; i <= 3; i++) {
        std::string location = "tcp://127.0.1." + std::to_string(i) + ":" + std::to_string(i);
        factory.RegisterNameServer(location.c_str());
    }
    std::vector<std::string> expected = Locations(factory.GetNsManager());
    const unsigned int seed = 11;
    CRandom random(seed);
    std::vector<int> steps;
    for (int i = 0; i < 8; i++) {
        steps.push_back(random.Next() % 3);
    }
    factory.GetNsManager()->SeedRandom(seed);
    for (int step : steps) {
        FailFrontPass();
        factory.OnTimer(1);
        for (int k = 0; k < step; k++) {
            expected.insert(expected.begin(), expected.back());
            expected.pop_back();
        }
        EXPECT_EQ(Locations(factory.GetNsManager()), expected);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(factory.GetNsManager()->GetCurrentIndex(), i);
            Result(nullptr);
        }
        EXPECT_FALSE(factory.IsNsMode());
        factory.GetFrontManager()->Reset();
    }
}

TEST_F(NsSessionFactoryTest, StopEndsTheNameServerSessionAndStartsNothingMore) {
    factory.RegisterNameServer("tcp://127.0.1.1:1");
    TFakeChannelLog& log = nsLog;
    ConnectNameServer(&log);
    factory.Stop();
    EXPECT_TRUE(log.disconnected);
    drain.Drain();
    EXPECT_TRUE(log.deleted);
    EXPECT_EQ(factory.GetNsSession(), nullptr);
    EXPECT_FALSE(factory.GetFrontManager()->IsConnecting());
    factory.OnTimer(1);
    EXPECT_FALSE(factory.GetFrontManager()->IsConnecting());
    EXPECT_FALSE(factory.GetNsManager()->IsConnecting());
}

TEST_F(NsSessionFactoryTest, NameServerChannelWhileTheReactorStopsIsClosed) {
    factory.RegisterNameServer("tcp://127.0.1.1:1");
    FailFrontPass();
    factory.OnTimer(1);
    reactor.Stop();
    TFakeChannelLog& log = nsLog;
    Result(new CFakeChannel(&log));
    EXPECT_TRUE(log.deleted);
    EXPECT_EQ(factory.GetNsSession(), nullptr);
    EXPECT_EQ(factory.GetNsManager()->GetEntry(0)->channel, nullptr);
}

// Once an engine's Init has run the process's connect thread, a staged factory's attempts still
// wait on the connect reactor it was given, so nothing it stages is ever really tried. The
// process's connect thread prints and never stops: it runs in a child of its own.
TEST(NsSessionFactoryIsolation, AttemptsWaitOnTheirOwnConnectReactorWhileTheProcessOneRuns) {
    korv_test::TChildResult child = korv_test::RunInChild([] {
        [] {
            CConnectReactor::GetInstance()->Start();
            TNsStage stage;
            stage.factory.RegisterNameServer("tcp://127.0.1.1:1");
            CReactorDrain attempts(stage.connect.GetReactor());
            auto expectAttempt = [&attempts](CConnecterManager* manager, int index) {
                std::vector<TEvent> events = attempts.Take();
                ASSERT_EQ(events.size(), 1u);
                EXPECT_EQ(events[0].handler, manager);
                EXPECT_EQ(events[0].eventId, MSG_CONNECT_ENTRY);
                EXPECT_EQ(events[0].pointer, manager->GetEntry(index));
            };
            CConnecterManager* fronts = stage.factory.GetFrontManager();
            stage.factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
            expectAttempt(fronts, 0);
            stage.Result(nullptr);
            expectAttempt(fronts, 1);
            stage.Result(nullptr);
            stage.drain.Drain();
            ASSERT_TRUE(stage.factory.IsNsMode());
            stage.factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
            expectAttempt(stage.factory.GetNsManager(), 0);
        }();
        fflush(stdout);
        korv_test::ExitChild(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_EQ(child.signal, 0) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
}

TEST(NsSessionFactoryEnd, DestroyedFactoryDeletesItsNameServerSessionWithoutCallbacks) {
    CConnectReactor connect;
    CSelectReactor reactor;
    CReactorDrain drain(&reactor);
    TFakeChannelLog log;
    {
        CTestNsFactory factory(&reactor, &connect);
        factory.RegisterNameServer("tcp://127.0.1.1:1");
        factory.OnTimer(1);
        drain.Drain();
        factory.OnTimer(1);
        factory.HandleEvent(MSG_CONNECT_RESULT, 0, new CFakeChannel(&log));
        ASSERT_NE(factory.GetNsSession(), nullptr);
    }
    drain.Drain();
    EXPECT_TRUE(log.deleted);
    EXPECT_EQ(log.disconnects, 1);
}

} // namespace

namespace {

// What a reply should give: the entries before its zero, when the zero comes within 1024 bytes.
bool ReferenceFronts(const std::string& bytes, std::vector<std::string>* fronts) {
    size_t zero = bytes.find('\0');
    if (zero == std::string::npos || zero >= 1024) {
        return false;
    }
    std::string entry;
    for (size_t i = 0; i <= zero; i++) {
        char c = bytes[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!entry.empty()) {
                fronts->push_back(entry);
            }
            entry.clear();
        } else {
            entry.push_back(c);
        }
    }
    return true;
}

// Hostile replies in pieces of any size: the fronts are exactly the entries before the zero, or
// stay as they were when no complete reply came.
TEST(NsSessionFactoryHostile, RandomRepliesInRandomPiecesGiveExactlyTheirEntries) {
    srand(5);
    const char alphabet[] = {'\0', '\r', '\n', 'a', 'b', ':', '/', '.', '1', '\xff'};
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        std::string bytes;
        size_t length = static_cast<size_t>(rand() % 1400);
        // Zeros rare enough that some replies run past 1024 bytes without one.
        for (size_t i = 0; i < length; i++) {
            int pick = rand() % 400 == 0 ? 0 : 1 + rand() % (sizeof alphabet - 1);
            bytes.push_back(alphabet[pick]);
        }
        std::vector<std::string> expected;
        bool complete = ReferenceFronts(bytes, &expected);
        if (!complete) {
            expected = {"tcp://127.0.0.2:1", "tcp://127.0.0.3:2"};
        }

        TNsStage stage;
        stage.factory.RegisterNameServer("tcp://127.0.1.1:1");
        CFakeChannel* channel = stage.ConnectNameServer(&stage.nsLog);
        size_t at = 0;
        while (stage.factory.GetNsSession() != nullptr && !stage.nsLog.disconnected) {
            size_t piece = std::min(bytes.size() - at, static_cast<size_t>(1 + rand() % 300));
            channel->input = bytes.substr(at, piece);
            at += piece;
            channel->failWhenDrained = at == bytes.size();
            stage.factory.GetNsSession()->HandleInput();
        }
        EXPECT_EQ(Locations(stage.factory.GetFrontManager()), expected);
        stage.ExpectFrontPassAfterNameServer(stage.nsLog);
    }
}

} // namespace
