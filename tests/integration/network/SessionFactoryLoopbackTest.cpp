// The session factory against loopback fronts, with the shared connect thread: front passes in
// order, the reconnect after a lost session, channels that never become sessions, and a factory
// released while its attempt still hangs on the connect thread.
#include "integration/network/SessionKit.h"
#include "event/ConnectReactor.h"
#include "network/ConnecterManager.h"
#include "network/NetworkFactory.h"
#include "network/SessionFactory.h"
#include "support/LoopbackPorts.h"
#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

using namespace varno_nkt;
using namespace korv_test;

namespace {

// What the factory saw; it outlives the factory.
struct TFactoryLog {
    std::atomic<int> created{0};
    std::atomic<int> connected{0};
    std::atomic<int> lost{0};
    std::atomic<int> lastReason{-1};
    std::atomic<bool> offThread{false};
};

class CFrontFactory : public CSessionFactory {
public:
    CFrontFactory(CReactor* reactor, TFactoryLog* log) : CSessionFactory(reactor, 1), m_log(log) {
        SetRandomStart(false);
    }

    CSession* CreateSession(std::unique_ptr<CChannel>& channel, int) override {
        Check();
        m_log->created++;
        if (refuseNext) {
            refuseNext = false;
            return nullptr;
        }
        return new CFTDCSession(GetReactor(), channel);
    }
    void OnSessionConnected(CSession* session) override {
        Check();
        CSessionFactory::OnSessionConnected(session);
        m_log->connected++;
    }
    void OnSessionDisconnected(CSession* session, int reason) override {
        Check();
        CSessionFactory::OnSessionDisconnected(session, reason);
        m_log->lastReason = reason;
        m_log->lost++;
    }

    bool refuseNext = false;

private:
    void Check() {
        if (!GetReactor()->IsCurrentThread()) {
            m_log->offThread = true;
        }
    }

    TFactoryLog* m_log;
};

std::vector<std::string> ConnectReports(CReportCapture& reports) {
    return reports.Starting("Connect 5 Connect to ");
}

std::string Tried(int port, bool ok) {
    return "Connect 5 Connect to 127.0.0.1:" + std::to_string(port) + (ok ? "" : " Error");
}

// Deletes the factory on its reactor's thread, the only place it may go while the loop runs.
void Release(CReactorRunner& runner, std::unique_ptr<CFrontFactory>& factory) {
    runner.Run([&factory] { factory.reset(); });
}

// The connect thread leaves a connection for a factory whose thread is busy (inside a callback of
// the application, say) and goes on: another factory's connection is made meanwhile, and the busy
// one's session once its thread is free again.
TEST(SessionFactoryLoopback, AFactoryWhoseThreadIsBusyHoldsUpNoOtherFactorysConnection) {
    CReactorRunner busyRunner;
    CReactorRunner freeRunner;
    CLoopbackAcceptor front;
    TFactoryLog busyLog;
    TFactoryLog freeLog;
    auto busy = std::make_unique<CFrontFactory>(busyRunner.Reactor(), &busyLog);
    auto other = std::make_unique<CFrontFactory>(freeRunner.Reactor(), &freeLog);
    busy->RegisterFront(front.Location().c_str(), 0);
    other->RegisterFront(front.Location().c_str(), 0);
    std::atomic<bool> hold{true};
    CConnectReactor::GetInstance()->Start();
    // The pass begins inside the body that holds the thread, so the connection comes while the
    // thread is busy.
    // A failed assertion leaves the test with the thread still held: it is let go and joined
    // all the same, before the factories it touches go.
    struct CHolder {
        std::atomic<bool>& hold;
        std::thread thread;
        ~CHolder() {
            hold.store(false);
            if (thread.joinable()) {
                thread.join();
            }
        }
    } holder{hold, std::thread([&] {
        busyRunner.Run([&hold, &busy] {
            busy->HandleEvent(MSG_CONNECT_START, 0, nullptr);
            while (hold.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    })};
    ASSERT_GE(front.Accept(10000), 0);
    other->Start();
    ASSERT_GE(front.Accept(10000), 0);
    EXPECT_TRUE(WaitFor([&] { return freeLog.connected == 1; }));
    EXPECT_EQ(busyLog.connected, 0);
    hold.store(false);
    holder.thread.join();
    EXPECT_TRUE(WaitFor([&] { return busyLog.connected == 1; }));
    Release(busyRunner, busy);
    Release(freeRunner, other);
}

TEST(SessionFactoryLoopback, PassReachesTheThirdFrontAndAfterItsLossStartsAgainFromTheFirst) {
    ProcessClock();
    CReportCapture reports;
    CReactorRunner runner;
    CRefusingPort first;
    CRefusingPort second;
    CLoopbackAcceptor third;
    TFactoryLog log;
    auto factory = std::make_unique<CFrontFactory>(runner.Reactor(), &log);
    factory->RegisterFront(first.Location().c_str(), 0);
    factory->RegisterFront(second.Location().c_str(), 0);
    factory->RegisterFront(third.Location().c_str(), 0);
    factory->Start();

    int peer = third.Accept(5000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WaitFor([&] { return log.connected == 1; }));
    std::vector<std::string> pass = {Tried(first.Port(), false), Tried(second.Port(), false),
                                     Tried(third.Port(), true)};
    EXPECT_EQ(ConnectReports(reports), pass);

    // The front drops the session; the reconnect timer starts now and fires 5000 ms later.
    third.CloseAccepted(peer);
    ASSERT_TRUE(WaitFor([&] { return log.lost == 1; }));
    EXPECT_EQ(log.lastReason, 0x1001);
    ASSERT_TRUE(runner.Barrier());

    ASSERT_TRUE(runner.SettleAt(Advance(4999)));
    EXPECT_EQ(ConnectReports(reports).size(), 3u);
    EXPECT_LT(third.Accept(50), 0);

    ASSERT_TRUE(runner.SettleAt(Advance(1)));
    ASSERT_GE(third.Accept(5000), 0);
    ASSERT_TRUE(WaitFor([&] { return log.connected == 2; }));
    std::vector<std::string> both = pass;
    both.insert(both.end(), pass.begin(), pass.end());
    EXPECT_EQ(ConnectReports(reports), both);

    Release(runner, factory);
    EXPECT_FALSE(log.offThread);
}

// Runs out of memory on every attempt at its own channel word.
struct COutOfMemoryFactory : CNetworkFactory {
    CConnectAttempt* Begin(CServiceName* name) override {
        if (Serves(name, "oom")) {
            throw std::bad_alloc();
        }
        return CNetworkFactory::Begin(name);
    }
};
// Put into the chain at load, before any framework thread starts.
const bool g_outOfMemoryRegistered = [] {
    static COutOfMemoryFactory factory;
    factory.Register();
    return true;
}();

// Memory that runs out during an attempt on the shared connect thread fails that attempt with
// one line; the thread goes on with the next front.
TEST(SessionFactoryLoopback, AttemptThatRunsOutOfMemoryFailsAndThePassGoesOn) {
    ASSERT_TRUE(g_outOfMemoryRegistered);
    CReportCapture reports;
    CReactorRunner runner;
    CLoopbackAcceptor front;
    TFactoryLog log;
    auto factory = std::make_unique<CFrontFactory>(runner.Reactor(), &log);
    factory->RegisterFront("oom://127.0.0.1:1", 0);
    factory->RegisterFront(front.Location().c_str(), 0);
    factory->Start();

    ASSERT_GE(front.Accept(5000), 0);
    ASSERT_TRUE(WaitFor([&] { return log.connected == 1; }));
    const std::vector<std::string> faults = reports.Starting("RuntimeError 1 Can not connect");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("Can not connect to front, out of memory in line "),
              std::string::npos);
    Release(runner, factory);
}

// A connected channel the owner does not take is closed at once, and its front stays free: the
// next pass connects to it again.
TEST(SessionFactoryLoopback, ChannelThatNeverBecomesASessionIsClosedAndItsFrontTriedAgain) {
    ProcessClock();
    CReactorRunner runner;
    CLoopbackAcceptor front;
    TFactoryLog log;
    auto factory = std::make_unique<CFrontFactory>(runner.Reactor(), &log);
    factory->refuseNext = true;
    factory->RegisterFront(front.Location().c_str(), 0);
    factory->Start();

    ASSERT_GE(front.Accept(5000), 0);
    EXPECT_TRUE(front.AnyClosedByPeer(5000));
    ASSERT_TRUE(WaitFor([&] { return log.created == 1; }));
    ASSERT_TRUE(runner.Barrier());

    ASSERT_TRUE(runner.SettleAt(Advance(5000)));
    ASSERT_GE(front.Accept(5000), 0);
    ASSERT_TRUE(WaitFor([&] { return log.connected == 1; }));
    EXPECT_EQ(log.created, 2);

    Release(runner, factory);
}

// The engine's way out: stop the reactor, join it, delete the factory, all while the attempt
// still waits on a front whose backlog is full.
class ReleaseDuringAttempt : public ::testing::Test {
protected:
    // Returns with the factory's reactor stopped and joined while the attempt still hangs.
    void StartAndStop(CReactorRunner& runner, std::unique_ptr<CFrontFactory>& factory) {
        ASSERT_TRUE(hung.IsFull());
        factory = std::make_unique<CFrontFactory>(runner.Reactor(), &log);
        factory->RegisterFront(hung.Location().c_str(), 0);
        factory->Start();
        bool connecting = false;
        ASSERT_TRUE(WaitFor([&] {
            runner.Run([&] { connecting = factory->GetFrontManager()->IsConnecting(); });
            return connecting;
        }));
        // Give the connect thread time to send the SYN.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runner.StopAndJoin();
    }

    void StartAndRelease() {
        CReactorRunner runner;
        std::unique_ptr<CFrontFactory> factory;
        StartAndStop(runner, factory);
        factory.reset();
    }

    // The connect thread is free again: another factory connects through it.
    void ExpectConnectThreadServes() {
        CReactorRunner runner;
        CLoopbackAcceptor good;
        TFactoryLog fresh;
        auto factory = std::make_unique<CFrontFactory>(runner.Reactor(), &fresh);
        factory->RegisterFront(good.Location().c_str(), 0);
        factory->Start();
        EXPECT_GE(good.Accept(10000), 0);
        EXPECT_TRUE(WaitFor([&] { return fresh.connected == 1; }));
        Release(runner, factory);
    }

    CReportCapture reports;
    CFullBacklogListener hung;
    TFactoryLog log;
};

// Released while its connect hangs: the attempt is closed at once, never told, and its front
// never sees it, even once the front has room again.
TEST_F(ReleaseDuringAttempt, AttemptIsClosedAtOnceAndNeverTold) {
    StartAndRelease();
    ExpectConnectThreadServes();
    hung.Drain();
    // A connect still under way would send its SYN again within about a second.
    EXPECT_LT(hung.Accept(2500), 0);
    for (const std::string& tried : ConnectReports(reports)) {
        EXPECT_EQ(tried.find(":" + std::to_string(hung.Port())), std::string::npos) << tried;
    }
    EXPECT_EQ(log.created, 0);
}

// A factory whose reactor has stopped takes no result: the connect thread closes the channel
// and goes on, without waiting for the factory to be deleted.
TEST_F(ReleaseDuringAttempt, StoppedReactorDoesNotHoldTheConnectThread) {
    CReactorRunner runner;
    std::unique_ptr<CFrontFactory> factory;
    StartAndStop(runner, factory);
    hung.Drain();
    EXPECT_TRUE(hung.AnyClosedByPeer(8000));
    ExpectConnectThreadServes();
    EXPECT_EQ(log.created, 0);
    factory.reset();
}

} // namespace
