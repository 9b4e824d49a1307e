// The session factory and its front list, one step at a time on a reactor that never runs:
// passes over the fronts, connect results, the reconnect timer, limits, Stop and the end.
#include "network/ConnecterManager.h"
#include "network/SessionFactory.h"
#include "nkt_frame/network/FakeChannel.h"
#include "nkt_frame/network/ReactorDrain.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPorts.h"
#include "support/ReactorRunner.h"

#include "event/ConnectReactor.h"

#include "event/SelectReactor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::CFakeChannel;
using korv_test::CReactorDrain;
using korv_test::RunInChild;
using korv_test::TFakeChannelLog;

namespace {

class CTestFactory : public CSessionFactory {
public:
    CTestFactory(CReactor* reactor, int maxSessions, CConnectReactor* connectReactor)
        : CSessionFactory(reactor, maxSessions, connectReactor) {}

    CSession* CreateSession(std::unique_ptr<CChannel>& channel, int id) override {
        created++;
        lastId = id;
        if (refuse) {
            return nullptr;
        }
        if (outOfMemory) {
            throw std::bad_alloc();
        }
        lastSession = new CSession(GetReactor(), channel, 4358);
        return lastSession;
    }
    void OnSessionConnected(CSession* session) override {
        CSessionFactory::OnSessionConnected(session);
        if (outOfMemoryWhenConnected) {
            throw std::bad_alloc();
        }
    }
    void OnTimer(int timerId) override {
        timerCalls++;
        CSessionFactory::OnTimer(timerId);
    }
    int HandleEvent(int event, uint32_t parameter, void* pointer) override {
        events.push_back(event);
        return CSessionFactory::HandleEvent(event, parameter, pointer);
    }
    void OnSessionDisconnected(CSession* session, int reason) override {
        reasons.push_back(reason);
        CSessionFactory::OnSessionDisconnected(session, reason);
    }

    int created = 0;
    int lastId = -1;
    bool refuse = false;
    bool outOfMemory = false;
    bool outOfMemoryWhenConnected = false;
    CSession* lastSession = nullptr;
    int timerCalls = 0;
    std::vector<int> events;
    std::vector<int> reasons;
};

// Running counts from the thread's creation; a synchronous event returns only once the loop has
// served it, so the thread has printed its start line by then.
void WaitForConnectThread(CConnectReactor* connect) {
    CSelectReactor* reactor = connect->GetReactor();
    korv_test::WaitFor([reactor] { return reactor->IsRunning(); });
    reactor->SendEvent(nullptr, 0x7fff0001, 0, nullptr);
}

// Connect attempts are posted to a connect reactor of the test's own, whose thread never starts,
// so they stay queued there and go with their connecter manager; nothing is really connected,
// whatever another test did with the process's connect thread.
class SessionFactoryTest : public ::testing::Test {
protected:
    CConnectReactor connect;
    CSelectReactor reactor;
    CReactorDrain drain{&reactor};

    static std::vector<std::string> Hosts(CConnecterManager* manager) {
        std::vector<std::string> hosts;
        for (int i = 0; i < manager->GetCount(); i++) {
            hosts.push_back(manager->GetEntry(i)->serviceName.GetHost());
        }
        return hosts;
    }

    static void Register(CSessionFactory& factory, int count) {
        for (int i = 1; i <= count; i++) {
            std::string location = "tcp://127.0.0." + std::to_string(i + 1) + ":" + std::to_string(i);
            factory.RegisterFront(location.c_str(), 10 + i);
        }
    }

    // A connect result as the connect thread hands it over.
    static void Result(CTestFactory& factory, CChannel* channel, int id = 0) {
        factory.HandleEvent(MSG_CONNECT_RESULT, static_cast<uint32_t>(id), channel);
    }

    int LastTimerInterval(CEventHandler* handler, int timerId) {
        int interval = -1;
        for (const korv_test::TTimerSet& set : drain.timersSet) {
            if (set.handler == handler && set.timerId == timerId) {
                interval = set.interval;
            }
        }
        return interval;
    }
};

TEST_F(SessionFactoryTest, PassTriesFrontsInOrderAndFirstSuccessEndsIt) {
    CTestFactory factory(&reactor, 1, &connect);
    factory.SetRandomStart(false);
    Register(factory, 3);
    CConnecterManager* manager = factory.GetFrontManager();

    factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
    EXPECT_EQ(manager->GetCurrentIndex(), 0);
    Result(factory, nullptr);
    EXPECT_EQ(manager->GetCurrentIndex(), 1);
    Result(factory, nullptr);
    EXPECT_EQ(manager->GetCurrentIndex(), 2);

    TFakeChannelLog log;
    auto* channel = new CFakeChannel(&log);
    Result(factory, channel, 13);
    EXPECT_EQ(factory.created, 1);
    EXPECT_EQ(factory.lastId, 13);
    EXPECT_EQ(factory.GetSessionCount(), 1);
    EXPECT_EQ(factory.FindSession(factory.lastSession->GetSessionID()), factory.lastSession);
    EXPECT_EQ(factory.lastSession->GetCallback(), &factory);
    EXPECT_FALSE(manager->IsConnecting());
    EXPECT_EQ(manager->GetEntry(2)->channel, channel);

    // At the limit the timer starts nothing.
    factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
    EXPECT_FALSE(manager->IsConnecting());

    // A pass while the session lives skips its entry.
    manager->ConnectAll(false);
    EXPECT_EQ(manager->GetCurrentIndex(), 0);
    EXPECT_EQ(manager->ConnectNext(), 1);
    factory.events.clear();
    EXPECT_EQ(manager->ConnectNext(), -1);
    EXPECT_EQ(factory.events, std::vector<int>{MSG_CONNECT_PASS_ENDED});
}

TEST_F(SessionFactoryTest, PassOverNoFrontsEndsAtOnceAndRetriesAfter5000ms) {
    CTestFactory factory(&reactor, 1, &connect);
    factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
    EXPECT_FALSE(factory.GetFrontManager()->IsConnecting());
    EXPECT_EQ(factory.events, std::vector<int>{MSG_CONNECT_PASS_ENDED});
    drain.Drain();
    EXPECT_EQ(LastTimerInterval(&factory, 1), 5000);
    EXPECT_EQ(factory.created, 0);
}

TEST_F(SessionFactoryTest, LostSessionFreesItsEntryAndNextPassStartsFromTheFirstFront) {
    CTestFactory factory(&reactor, 1, &connect);
    factory.SetRandomStart(false);
    Register(factory, 3);
    CConnecterManager* manager = factory.GetFrontManager();
    factory.OnTimer(1);
    Result(factory, nullptr);
    Result(factory, nullptr);
    TFakeChannelLog log;
    Result(factory, new CFakeChannel(&log));
    drain.Drain();
    drain.timersSet.clear();

    // The peer closed: the disconnect comes on a later turn, once.
    factory.lastSession->HandleEvent(MSG_CHANNEL_READ_ERROR, 0, nullptr);
    factory.lastSession->HandleEvent(MSG_CHANNEL_WRITE_ERROR, 0, nullptr);
    EXPECT_TRUE(factory.reasons.empty());
    drain.Drain();
    EXPECT_EQ(factory.reasons, std::vector<int>{MSG_CHANNEL_READ_ERROR});
    EXPECT_TRUE(log.deleted);
    EXPECT_EQ(factory.GetSessionCount(), 0);
    EXPECT_EQ(manager->GetEntry(2)->channel, nullptr);
    EXPECT_EQ(LastTimerInterval(&factory, 1), 5000);

    factory.OnTimer(1);
    EXPECT_EQ(manager->GetCurrentIndex(), 0);
}

TEST_F(SessionFactoryTest, RandomStartRotationsAddUpOverPasses) {
    CTestFactory factory(&reactor, 1, &connect);
    Register(factory, 4);
    CConnecterManager* manager = factory.GetFrontManager();
    std::vector<std::string> expected = Hosts(manager);

    CRandom random(7);
    std::vector<int> steps;
    for (int i = 0; i < 3; i++) {
        steps.push_back(random.Next() % 4);
    }
    manager->SeedRandom(7);
    for (int step : steps) {
        factory.OnTimer(1);
        for (int k = 0; k < step; k++) {
            expected.insert(expected.begin(), expected.back());
            expected.pop_back();
        }
        EXPECT_EQ(Hosts(manager), expected);
        EXPECT_EQ(manager->GetCurrentIndex(), 0);
        for (int i = 0; i < 4; i++) {
            Result(factory, nullptr);
        }
        EXPECT_FALSE(manager->IsConnecting());
    }
}

TEST_F(SessionFactoryTest, ChannelThatNeverBecomesASessionIsClosedAndItsEntryFreed) {
    CTestFactory factory(&reactor, 1, &connect);
    factory.SetRandomStart(false);
    Register(factory, 2);
    factory.refuse = true;
    CConnecterManager* manager = factory.GetFrontManager();
    factory.OnTimer(1);
    TFakeChannelLog log;
    Result(factory, new CFakeChannel(&log));
    EXPECT_EQ(factory.created, 1);
    EXPECT_TRUE(log.disconnected);
    EXPECT_TRUE(log.deleted);
    EXPECT_EQ(manager->GetEntry(0)->channel, nullptr);
    // Below the limit the pass goes on with the next front.
    EXPECT_EQ(manager->GetCurrentIndex(), 1);
}

// Memory that runs out while a channel becomes a session fails that session with one line; the
// reactor goes on, and so does the pass or, for a session half set up, the reconnect.
TEST_F(SessionFactoryTest, SessionSetUpOutOfMemoryEndsThatSessionOnly) {
    const korv_test::TChildResult child = RunInChild([this] {
        CTestFactory factory(&reactor, 1, &connect);
        factory.SetRandomStart(false);
        Register(factory, 2);
        CConnecterManager* manager = factory.GetFrontManager();
        factory.OnTimer(1);
        factory.outOfMemory = true;
        TFakeChannelLog first;
        Result(factory, new CFakeChannel(&first));
        bool ok = first.deleted && manager->GetEntry(0)->channel == nullptr &&
                  manager->GetCurrentIndex() == 1 && factory.GetSessionCount() == 0;

        factory.outOfMemory = false;
        factory.outOfMemoryWhenConnected = true;
        TFakeChannelLog second;
        Result(factory, new CFakeChannel(&second));
        ok = ok && second.disconnected && factory.reasons.empty();
        drain.Drain();
        ok = ok && factory.reasons == std::vector<int>{MSG_CHANNEL_READ_ERROR} && second.deleted &&
             factory.GetSessionCount() == 0 && manager->GetEntry(1)->channel == nullptr &&
             LastTimerInterval(&factory, 1) == 5000;
        fflush(stdout);
        korv_test::ExitChild(ok ? 0 : 1);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exitCode, 0);
    const std::string line = "RuntimeError:Can not set up session, out of memory in line ";
    const size_t at = child.out.find(line);
    ASSERT_NE(at, std::string::npos) << child.out;
    EXPECT_NE(child.out.find(line, at + 1), std::string::npos) << child.out;
}

TEST_F(SessionFactoryTest, ChannelArrivingWhileTheReactorStopsIsClosed) {
    CTestFactory factory(&reactor, 1, &connect);
    factory.SetRandomStart(false);
    Register(factory, 1);
    factory.OnTimer(1);
    reactor.Stop();
    TFakeChannelLog log;
    Result(factory, new CFakeChannel(&log));
    EXPECT_EQ(factory.created, 0);
    EXPECT_TRUE(log.deleted);
    EXPECT_EQ(factory.GetFrontManager()->GetEntry(0)->channel, nullptr);
}

TEST_F(SessionFactoryTest, StopLetsTheRunningAttemptFinishAndStartsNoOther) {
    CTestFactory factory(&reactor, 2, &connect);
    factory.SetRandomStart(false);
    Register(factory, 3);
    CConnecterManager* manager = factory.GetFrontManager();
    factory.OnTimer(1);
    factory.Stop();

    TFakeChannelLog log;
    Result(factory, new CFakeChannel(&log));
    EXPECT_EQ(factory.GetSessionCount(), 1);
    EXPECT_FALSE(manager->IsConnecting());
    factory.OnTimer(1);
    EXPECT_FALSE(manager->IsConnecting());

    // A second Stop asks the live session to end with reason 0.
    factory.Stop();
    EXPECT_TRUE(log.disconnected);
    drain.Drain();
    EXPECT_EQ(factory.reasons, std::vector<int>{0});
    factory.OnTimer(1);
    EXPECT_FALSE(manager->IsConnecting());
}

TEST_F(SessionFactoryTest, AcceptedChannelIsTakenAtTheLimitButNotAbove) {
    CTestFactory factory(&reactor, 1, &connect);
    Register(factory, 1);
    factory.OnTimer(1);
    TFakeChannelLog first;
    Result(factory, new CFakeChannel(&first));
    ASSERT_EQ(factory.GetSessionCount(), 1);

    TFakeChannelLog second;
    factory.HandleEvent(MSG_CHANNEL_ACCEPTED, 5, new CFakeChannel(&second));
    EXPECT_EQ(factory.GetSessionCount(), 2);
    EXPECT_EQ(factory.lastId, 5);
    EXPECT_FALSE(factory.GetFrontManager()->IsConnecting());

    TFakeChannelLog third;
    factory.HandleEvent(MSG_CHANNEL_ACCEPTED, 6, new CFakeChannel(&third));
    EXPECT_EQ(factory.GetSessionCount(), 2);
    EXPECT_TRUE(third.deleted);
}

TEST_F(SessionFactoryTest, DestroyedFactoryDeletesItsSessionsWithoutCallbacks) {
    TFakeChannelLog quiet;
    TFakeChannelLog ending;
    std::vector<int> reasons;
    {
        CTestFactory factory(&reactor, 2, &connect);
        factory.HandleEvent(MSG_CHANNEL_ACCEPTED, 0, new CFakeChannel(&quiet));
        factory.HandleEvent(MSG_CHANNEL_ACCEPTED, 0, new CFakeChannel(&ending));
        // This one's end event is still queued when the factory goes.
        factory.lastSession->Disconnect(MSG_XMP_RECV_TIMEOUT);
        ASSERT_EQ(factory.GetSessionCount(), 2);
        reasons = factory.reasons;
    }
    drain.Drain();
    EXPECT_TRUE(reasons.empty());
    EXPECT_TRUE(quiet.deleted);
    EXPECT_TRUE(ending.deleted);
    EXPECT_EQ(quiet.disconnects, 1);
    EXPECT_EQ(ending.disconnects, 1);
}

// Start leaves the pass to the factory's own thread: with that thread not running nothing has
// been tried yet. Each Start prints its line; the connect thread starts once.
TEST(SessionFactoryStart, PrintsEveryTimeStartsTheThreadOnceAndLeavesThePassToTheReactor) {
    korv_test::TChildResult child = RunInChild([] {
        CConnectReactor connect;
        CSelectReactor reactor;
        CReactorDrain drain(&reactor);
        CTestFactory first(&reactor, 1, &connect);
        CTestFactory second(&reactor, 1, &connect);
        korv_test::CRefusingPort refusing;
        first.RegisterFront(refusing.Location().c_str(), 0);
        first.Start();
        second.Start();
        bool idleAfterStart = !first.GetFrontManager()->IsConnecting() && first.timerCalls == 0;
        // Before any attempt is queued: an attempt's result would keep the connect thread waiting
        // for this factory, whose reactor never runs here.
        WaitForConnectThread(&connect);
        // The queued start reaches the factory as its reactor's thread would serve it.
        first.HandleEvent(MSG_CONNECT_START, 0, nullptr);
        bool connecting = first.GetFrontManager()->IsConnecting();
        printf("idle=%d connecting=%d\n", idleAfterStart ? 1 : 0, connecting ? 1 : 0);
        fflush(stdout);
        korv_test::ExitChild(0);
    });
    ASSERT_EQ(child.exitCode, 0);
    const std::string start = "static connect reactor start. \n";
    size_t firstStart = child.out.find(start);
    ASSERT_NE(firstStart, std::string::npos) << child.out;
    EXPECT_NE(child.out.find(start, firstStart + start.size()), std::string::npos) << child.out;
    size_t con = child.out.find("name[.con]\n");
    ASSERT_NE(con, std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("name[.con]\n", con + 1), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("idle=1 connecting=1\n"), std::string::npos) << child.out;
}

// With no fronts every pass ends at once: nothing is tried, nothing printed but the start line.
TEST(SessionFactoryStart, NoFrontsPrintsNothingAndConnectsNothing) {
    korv_test::TChildResult child = RunInChild([] {
        CConnectReactor connect;
        CSelectReactor reactor;
        CReactorDrain drain(&reactor);
        CTestFactory factory(&reactor, 1, &connect);
        factory.Start();
        for (int pass = 0; pass < 3; pass++) {
            drain.Drain();
            factory.OnTimer(CSessionFactory::RECONNECT_TIMER);
        }
        drain.Drain();
        WaitForConnectThread(&connect);
        printf("created=%d passes=%d\n", factory.created, factory.timerCalls);
        fflush(stdout);
        korv_test::ExitChild(0);
    });
    ASSERT_EQ(child.exitCode, 0);
    std::string out = child.out;
    // The connect thread announces itself as every framework thread does.
    size_t con = out.find("ThreadId[");
    ASSERT_NE(con, std::string::npos) << out;
    out.erase(con, out.find('\n', con) + 1 - con);
    EXPECT_EQ(out, "static connect reactor start. \ncreated=0 passes=4\n");
}

} // namespace
