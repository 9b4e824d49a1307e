// The engine whose loop cannot go on, against the loopback test front: memory that runs out while
// a session is set up, after its base was built, a reactor thread the system refuses at Init, and
// a connect thread the system refuses for a while.
#include "korvuserapi/BaseEngineKit.h"

#include "event/ConnectReactor.h"
#include "event/Reactor.h"
#include "ftdprotocol/FTDCSession.h"
#include "korvuserapi/FacadeRelease.h"
#include "support/FrontProcess.h"
#include "support/FrontTest.h"
#include "support/OutputText.h"
#include "support/ReactorRunner.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <string>

using korv_test::CBaseTestEngine;

namespace {

// Threads the system is to refuse from now on, one per count, when the refusing thread starts
// them: threads that others start meanwhile (the front's reader, the library's own) go on.
std::atomic<int> g_refusedThreads{0};
std::atomic<pthread_t> g_refusingThread{};

// While on: the refusing thread's next start goes through, and every start after it, by the
// refusing thread or by the thread that start made, is refused and counted.
std::atomic<bool> g_refuseAfterOne{false};
std::atomic<bool> g_oneStarted{false};
std::atomic<pthread_t> g_startedOne{};
std::atomic<int> g_refusals{0};

} // namespace

// Every thread of this program starts here; a refused one fails as the system fails it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const TCreate next = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_refuseAfterOne.load()) {
        const bool byRefusing = pthread_equal(pthread_self(), g_refusingThread.load()) != 0;
        if (byRefusing && !g_oneStarted.load()) {
            const int result = next(thread, attributes, routine, argument);
            g_startedOne = *thread;
            g_oneStarted = true;
            return result;
        }
        if (byRefusing ||
            (g_oneStarted.load() && pthread_equal(pthread_self(), g_startedOne.load()) != 0)) {
            g_refusals.fetch_add(1);
            return EAGAIN;
        }
    }
    const bool refusing = g_refusedThreads.load() > 0 &&
                          pthread_equal(pthread_self(), g_refusingThread.load()) != 0;
    for (int left = refusing ? g_refusedThreads.load() : 0; left > 0;) {
        if (g_refusedThreads.compare_exchange_weak(left, left - 1)) {
            return EAGAIN;
        }
    }
    return next(thread, attributes, routine, argument);
}

namespace {

// Runs out of memory once its session base is built, so that the base's destructor has freed the
// channel by the time the factory hears of it.
class COutOfMemorySession : public varno_nkt::CFTDCSession {
public:
    COutOfMemorySession(varno_nkt::CReactor* reactor, varno_nkt::CChannelHandOver channel)
        : CFTDCSession(reactor, channel) {
        throw std::bad_alloc();
    }
};

class CSetUpFailingEngine : public CBaseTestEngine {
public:
    using CBaseTestEngine::CBaseTestEngine;

    varno_nkt::CSession* CreateSession(std::unique_ptr<varno_nkt::CChannel>& channel,
                                       int id) override {
        if (failures.fetch_add(1) == 0) {
            return new COutOfMemorySession(GetReactor(), channel);
        }
        return CBaseTestEngine::CreateSession(channel, id);
    }

    std::atomic<int> failures{0};
};

class CConnectedSpi : public CKorvFtdcUserSpi {
public:
    void OnFrontConnected() override { connected.fetch_add(1); }
    std::atomic<int> connected{0};
};

using EngineLoopEnd = korv_test::CFrontTest;

// The channel is freed once, by the session that took it; the front is tried again and the next
// session is made as usual.
TEST_F(EngineLoopEnd, SessionThatRunsOutOfMemoryAfterItsBaseFreesTheChannelOnce) {
    korv_test::CStdoutCapture capture;
    CConnectedSpi spi;
    auto* engine = new CSetUpFailingEngine(FlowPath(), "TraderApi");
    engine->RegisterSpi(&spi);
    engine->RegisterFront(&address[0]);
    engine->Init(1);
    const bool reconnected =
        korv_test::WaitFor([&] { return spi.connected.load() == 1; }, std::chrono::seconds(15));
    CFTDKorvReqOrderInsertField order;
    EXPECT_EQ(engine->ReqOrderInsert(&order, 1), 0);
    const int sessionsMade = engine->failures.load();
    engine->Release();
    const std::string out = capture.Finish();
    ASSERT_TRUE(reconnected) << out;
    EXPECT_EQ(sessionsMade, 2);
    EXPECT_EQ(korv_test::CountOf(out, "RuntimeError:Can not set up session, out of memory in line "), 1u)
        << out;
    EXPECT_TRUE(front.WaitStat("disconnects", 2)) << front.Output();
}

// A reactor thread the system refuses counts as a loop that has ended: the engine says so once,
// tries no front, refuses requests and releases at once.
TEST_F(EngineLoopEnd, ReactorThreadRefusedAtInitLeavesAnEngineThatRefusesAndReleases) {
    korv_test::CStdoutCapture capture;
    CConnectedSpi spi;
    auto* engine = new CBaseTestEngine(FlowPath(), "TraderApi");
    engine->RegisterSpi(&spi);
    engine->RegisterFront(&address[0]);
    g_refusingThread = pthread_self();
    g_refusedThreads = 1;
    engine->Init(1);
    g_refusedThreads = 0;
    EXPECT_TRUE(engine->GetReactor()->HasEnded());
    CFTDKorvReqUserLoginField login;
    CFTDKorvReqOrderInsertField order;
    EXPECT_EQ(engine->ReqUserLogin(&login, 1), -1);
    EXPECT_EQ(engine->ReqOrderInsert(&order, 2), -1);
    engine->Release();
    const std::string out = capture.Finish();
    EXPECT_EQ(korv_test::CountOf(out, "RuntimeError:Can not start the engine's thread in line "), 1u) << out;
    EXPECT_EQ(spi.connected.load(), 0);
    EXPECT_EQ(front.Stat("accepted"), 0);
}

// A connect thread the system refuses: the engine says so once, tries the thread again at its
// later attempts instead of waiting for one that never comes, and connects once the system gives
// the thread.
TEST_F(EngineLoopEnd, ConnectThreadRefusedIsToldOnceAndTriedAgainUntilItRuns) {
    if (varno_nkt::CConnectReactor::GetInstance()->IsStarted()) {
        GTEST_SKIP() << "the process's connect thread runs already";
    }
    // Before the engine, so that the engine's own thread is the only one Init starts beside the
    // connect thread.
    ASSERT_TRUE(CFacadeRelease::StartFinisherAndProcessHooks());
    korv_test::CStdoutCapture capture;
    CConnectedSpi spi;
    auto* engine = new CBaseTestEngine(FlowPath(), "MduserApi", true);
    engine->RegisterSpi(&spi);
    engine->RegisterFront(&address[0]);
    g_refusingThread = pthread_self();
    g_refuseAfterOne = true;
    engine->Init(1);
    // At Init, at the attempt that follows at once, and at the one after the reconnect interval.
    const bool triedAgain =
        korv_test::WaitFor([] { return g_refusals.load() >= 3; }, std::chrono::seconds(15));
    CFTDKorvReqUserLoginField login;
    const int refusedLogin = engine->ReqUserLogin(&login, 1);
    g_refuseAfterOne = false;
    const bool connected =
        korv_test::WaitFor([&] { return spi.connected.load() == 1; }, std::chrono::seconds(15));
    const int login2 = engine->ReqUserLogin(&login, 2);
    engine->Release();
    const std::string out = capture.Finish();
    ASSERT_TRUE(triedAgain) << "refusals " << g_refusals.load() << "\n" << out;
    EXPECT_EQ(refusedLogin, -1);
    ASSERT_TRUE(connected) << out;
    EXPECT_EQ(login2, 0);
    EXPECT_EQ(korv_test::CountOf(out, "RuntimeError:Can not start the engine's thread in line "), 1u)
        << out;
}

} // namespace
