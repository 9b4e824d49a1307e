// Release while answers still arrive, through both shared libraries: callbacks that call back into
// the facade, another application thread that called it up to Release, a front that must still
// receive every request that was accepted, topic packages that are not delivered once Release
// began, and Release called from a callback.
#include "DepthRecord.h"
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"
#include "support/FrontProcess.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#ifndef KORV_RELEASE_APP_PATH
#define KORV_RELEASE_APP_PATH "release_in_callback"
#endif

namespace korv_test {
namespace {

constexpr int kOrders = 90;
constexpr const char* kTradingDay = "20261215";

// What the callbacks saw around Release: trading days that were neither the last one nor empty,
// callbacks that began after Release had returned or were still running then, and the requests
// accepted in all.
struct TCallbackWatch {
    std::atomic<bool> returned{false};
    std::atomic<int> running{0};
    std::atomic<int> late{0};
    std::atomic<int> wrongDays{0};
    std::atomic<int> accepted{0};

    void Enter() {
        running.fetch_add(1);
        if (returned.load()) {
            late.fetch_add(1);
        }
    }
    void Leave() { running.fetch_sub(1); }
    void CheckDay(const char* day) {
        if (day == nullptr || (std::strcmp(day, kTradingDay) != 0 && day[0] != '\0')) {
            wrongDays.fetch_add(1);
        }
    }
};

// Requests of this TID that the front has read since it started; it outlives the facades.
long RequestCount(CFrontProcess& front, const char* tid) {
    std::string reply;
    if (!front.Command(std::string("count ") + tid, &reply)) {
        return -1;
    }
    return std::atol(reply.c_str() + std::strlen("ok count="));
}

// --- Trading facade ---------------------------------------------------------------------------

class CTraderReleaseSpi : public CKorvFtdcTraderSpi {
public:
    CKorvFtdcTraderApi* api = nullptr;
    bool sendMore = false;
    TCallbackWatch watch;
    CEventWaiter events;

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnQryFrontConnected() override { events.Note("OnQryFrontConnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("OnRspUserLogin");
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        events.Note("OnRspQueryUserLogin");
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int nRequestID,
                          bool) override {
        watch.Enter();
        watch.CheckDay(api->GetTradingDay());
        if (sendMore) {
            CFTDKorvReqOrderInsertField order;
            order.UserOrderLocalID = nRequestID + 1000;
            if (api->ReqOrderInsert(&order, nRequestID + 1000) == 0) {
                watch.accepted.fetch_add(1);
            }
            CFTDKorvReqQryOrderField query;
            api->ReqQryOrder(&query, nRequestID);
        }
        watch.Leave();
    }
};

class FacadeReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(front.Start({"--trading-day", kTradingDay}));
        address = front.Location();
    }

    CFrontProcess front;
    std::string address;
};

// Another application thread that calls the facade, as an order thread would, while callbacks
// call it too; it has ended before Release begins, as it must.
void OrderThread(CKorvFtdcTraderApi* api, TCallbackWatch& watch) {
    for (int i = 0; i < kOrders; ++i) {
        CFTDKorvReqOrderInsertField order;
        if (api->ReqOrderInsert(&order, 5000) == 0) {
            watch.accepted.fetch_add(1);
        }
        CFTDKorvReqQryOrderField query;
        api->ReqQryOrder(&query, 5001);
        watch.CheckDay(api->GetTradingDay());
        std::this_thread::yield();
    }
}

// A thread of this process that sleeps (in a wait) at this moment.
bool Asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() &&
           line[name_end + 2] == 'S';
}

// Release right after a burst of orders, with callbacks that read the trading day or send the
// next order, or after another thread called the facade with them: nothing crashes or races, no
// callback outlives Release, and the front receives exactly the orders that were accepted.
TEST_F(FacadeReleaseTest, TraderReleaseRightAfterABurstWhileCallbacksCallTheFacade) {
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int mode = run % 3;   // 0 read the day, 1 send the next order, 2 another thread
        CFlowDirectory flow;
        CTraderReleaseSpi spi;
        spi.sendMore = mode == 1;
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flow.Prefix().c_str());
        spi.api = api;
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        api->RegisterQryFront(&address[0]);
        api->Init();
        ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
        ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected"));
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        std::strcpy(login.Password, "p1");
        ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
        ASSERT_TRUE(spi.events.Wait("OnRspQueryUserLogin"));

        const long before = RequestCount(front, "0x5018");
        const long disconnectsBefore = front.Stat("disconnects");
        std::thread other;
        if (mode == 2) {
            other = std::thread(OrderThread, api, std::ref(spi.watch));
        }
        for (int i = 1; i <= kOrders; ++i) {
            CFTDKorvReqOrderInsertField order;
            order.UserOrderLocalID = i;
            const int result = api->ReqOrderInsert(&order, i);
            if (mode != 2) {
                ASSERT_EQ(result, 0) << i;
            }
            spi.watch.accepted.fetch_add(result == 0 ? 1 : 0);
        }
        if (other.joinable()) {
            other.join();
        }
        // Meanwhile the application's main thread waits in Join, as a program's main would.
        std::atomic<pid_t> joinerId{0};
        std::atomic<int> joined{-1};
        std::thread joiner;
        if (mode == 0) {
            joiner = std::thread([&] {
                joinerId.store(static_cast<pid_t>(syscall(SYS_gettid)));
                joined.store(api->Join());
            });
            while (joinerId.load() == 0 || !Asleep(joinerId.load())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        api->Release();
        spi.watch.returned.store(true);
        if (joiner.joinable()) {
            joiner.join();
            EXPECT_NE(joined.load(), -1);
        }
        EXPECT_EQ(spi.watch.running.load(), 0);
        EXPECT_EQ(spi.watch.late.load(), 0);
        EXPECT_EQ(spi.watch.wrongDays.load(), 0);
        // Both sessions end once the front has read everything.
        ASSERT_TRUE(front.WaitStat("disconnects", disconnectsBefore + 2));
        EXPECT_EQ(RequestCount(front, "0x5018") - before, spi.watch.accepted.load());
    }
}

// A private-topic package that the application never saw is not counted: a later session with
// the same flow path resumes with it.
class CTopicSpi : public CKorvFtdcTraderSpi {
public:
    CKorvFtdcTraderApi* api = nullptr;
    bool holdFirst = false;
    CEventWaiter events;
    std::atomic<int> firstSequence{-1};
    int accepted = 0;

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("OnRspUserLogin");
    }
    void OnPackageStart(int nTopicID, int nSequenceNo) override {
        if (nTopicID != 2) {
            return;
        }
        int unset = -1;
        firstSequence.compare_exchange_strong(unset, nSequenceNo);
        if (!holdFirst) {
            events.Note("start");
            return;
        }
        holdFirst = false;
        // One order surely before Release, then held until the facade refuses requests, which
        // it does once Release has begun.
        CFTDKorvReqOrderInsertField order;
        accepted += api->ReqOrderInsert(&order, 8) == 0 ? 1 : 0;
        events.Note("start");
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int result = 0; result != -1 && std::chrono::steady_clock::now() < give_up;) {
            result = api->ReqOrderInsert(&order, 9);
            accepted += result == 0 ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void OnPackageEnd(int nTopicID, int) override {
        if (nTopicID == 2) {
            events.Note("end");
        }
    }
};

TEST_F(FacadeReleaseTest, TopicPackagesNotDeliveredBeforeReleaseComeAgainOnResume) {
    constexpr int kPackages = 50;
    CFlowDirectory flow;
    auto start = [&](CTopicSpi& spi) {
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flow.Prefix().c_str());
        spi.api = api;
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        api->SubscribePrivateTopic(1);
        api->Init();
        EXPECT_TRUE(spi.events.Wait("OnFrontConnected"));
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        EXPECT_EQ(api->ReqUserLogin(&login, 1), 0);
        EXPECT_TRUE(spi.events.Wait("OnRspUserLogin"));
        return api;
    };

    CTopicSpi first;
    first.holdFirst = true;
    CKorvFtdcTraderApi* api = start(first);
    ASSERT_TRUE(front.Command("publish 2 0x5040 " + std::to_string(kPackages)));
    const long ordersBefore = RequestCount(front, "0x5018");
    const long disconnectsBefore = front.Stat("disconnects");
    ASSERT_TRUE(first.events.Wait("start"));
    api->Release();
    // The held package is delivered whole; none after it. The packages that follow it do not
    // end the session either: the orders sent while it was held still reach the front.
    EXPECT_EQ(first.events.Count("start"), 1);
    EXPECT_EQ(first.events.Count("end"), 1);
    ASSERT_TRUE(front.WaitStat("disconnects", disconnectsBefore + 1));
    EXPECT_GT(first.accepted, 0);
    EXPECT_EQ(RequestCount(front, "0x5018") - ordersBefore, first.accepted);

    CTopicSpi second;
    api = start(second);
    ASSERT_TRUE(second.events.Wait("end", kPackages - 1));
    EXPECT_EQ(second.firstSequence.load(), first.firstSequence.load() + 1);
    api->Release();
    EXPECT_EQ(second.events.Count("end"), kPackages - 1);
}

// --- Market-data facade -----------------------------------------------------------------------

class CMduserReleaseSpi : public CKorvFtdcMduserSpi {
public:
    CKorvFtdcMduserApi* api = nullptr;
    TCallbackWatch watch;
    CEventWaiter events;

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("OnRspUserLogin");
    }
    void OnRspSubMarketData(CFTDKorvSubMarketDataField*, CFTDKorvRspInfoField*, int nRequestID,
                            bool) override {
        watch.Enter();
        watch.CheckDay(api->GetTradingDay());
        CFTDKorvSubMarketDataField sub;
        std::strcpy(sub.StockCode, "10000002");
        if (api->ReqSubMarketData(&sub, nRequestID + 1000) == 0) {
            watch.accepted.fetch_add(1);
        }
        watch.Leave();
    }
};

TEST_F(FacadeReleaseTest, MduserReleaseRightAfterABurstWhileCallbacksCallTheFacade) {
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        CFlowDirectory flow;
        CMduserReleaseSpi spi;
        CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(flow.Prefix().c_str());
        spi.api = api;
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        api->Init();
        ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "md");
        ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
        ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));

        const long before = RequestCount(front, "0x50c4");
        const long disconnectsBefore = front.Stat("disconnects");
        for (int i = 1; i <= kOrders; ++i) {
            CFTDKorvSubMarketDataField sub;
            std::strcpy(sub.StockCode, "10000001");
            ASSERT_EQ(api->ReqSubMarketData(&sub, i), 0) << i;
            spi.watch.accepted.fetch_add(1);
        }
        api->Release();
        spi.watch.returned.store(true);
        EXPECT_EQ(spi.watch.running.load(), 0);
        EXPECT_EQ(spi.watch.late.load(), 0);
        EXPECT_EQ(spi.watch.wrongDays.load(), 0);
        ASSERT_TRUE(front.WaitStat("disconnects", disconnectsBefore + 1));
        std::string stats;
        front.Command("stats", &stats);
        EXPECT_EQ(RequestCount(front, "0x50c4") - before, spi.watch.accepted.load()) << stats;
    }
}

// --- Release from a callback ------------------------------------------------------------------

struct TReleaseInCallbackCase {
    const char* mode;
    bool loginFails;
    // The front drops both sessions at once after both logins.
    bool drop;
    // Orders (subscriptions) are accepted up to Release, and reach the front.
    bool sends;
    // The mode checks something of its own.
    bool checks;
    // The logins after which the front drops every session.
    int logins = 2;
    // What the result line begins with, where it is not the usual.
    const char* result = "result released=1 late=0 refused=1 day=1 sent=";
};

// Runs the program release_in_callback in one mode against a front of its own, with topic
// packages arriving all the while: Release returns in the callback, no callback begins after it,
// requests made after it are refused, the process ends normally with nothing left behind (the
// sanitizer builds check the exit for leaks and freed memory), and what was accepted reached the
// front before it ended.
void RunReleaseInCallback(const TReleaseInCallbackCase& c) {
    // Only bounds a test that would hang: a loaded machine under a sanitizer may take many
    // seconds to start the front and to log in.
    constexpr int kEventWaitMs = 60000;
    CFrontProcess own;
    ASSERT_TRUE(own.Start({"--trading-day", kTradingDay}, kEventWaitMs));
    if (c.loginFails) {
        ASSERT_TRUE(own.Command("error 0x5010 3 refused"));
    }
    ASSERT_TRUE(own.Command("publish 2 0x5040 3000"));
    ASSERT_TRUE(own.Command(std::string("publish 100 0x50c8 3000 0x30d1 ") + kDepthBytes));
    CFlowDirectory flow;
    const std::string location = own.Location();
    TChildResult child;
    std::thread program([&] {
        child = RunInChild([&] {
            execl(KORV_RELEASE_APP_PATH, KORV_RELEASE_APP_PATH, c.mode, location.c_str(),
                  flow.Prefix().c_str(), static_cast<char*>(nullptr));
        });
    });
    if (c.drop) {
        // Both engines lose their session in the same moment.
        EXPECT_TRUE(own.WaitStat("logins", c.logins, kEventWaitMs));
        EXPECT_TRUE(own.Command("close"));
    }
    program.join();
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exitCode, 0);
    const size_t at = child.out.find(c.result);
    ASSERT_NE(at, std::string::npos)
        << child.out.substr(child.out.size() > 2000 ? child.out.size() - 2000 : 0);
    if (c.checks) {
        EXPECT_NE(child.out.find(" check=1", at), std::string::npos) << child.out.substr(at);
    }
    if (!c.sends) {
        return;
    }
    // What was accepted, the request just before Release too, reached the front before the
    // process ended.
    const long sent = std::atol(child.out.c_str() + child.out.find("sent=", at) + 5);
    EXPECT_GE(sent, 1);
    const char* tid = std::strncmp(c.mode, "md-", 3) == 0 ? "0x50c4" : "0x5018";
    WaitFor([&] { return RequestCount(own, tid) >= sent; },
            std::chrono::milliseconds(kEventWaitMs), std::chrono::milliseconds(5));
    EXPECT_EQ(RequestCount(own, tid), sent);
}

void RunReleaseInCallbackCases(std::initializer_list<TReleaseInCallbackCase> cases, int runs) {
    for (int run = 0; run < runs; ++run) {
        for (const TReleaseInCallbackCase& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + " run " + std::to_string(run));
            RunReleaseInCallback(c);
        }
    }
}

TEST(FacadeReleaseInCallback, ReleaseInACallbackReturnsAtOnceAndTheProgramEndsNormally) {
    RunReleaseInCallbackCases({{"trader-login", true, false, true, false},
                               {"trader-order", false, false, true, false},
                               {"trader-query", false, false, true, false},
                               {"md-login", true, false, true, false},
                               {"md-depth", false, false, true, false}},
                              3);
}

// A program that quits when the front is lost: both engines hear of it at once, and their
// callbacks, serialised by the application's own mutex, or not, call Release. No callback may be
// kept waiting for a lock that Release needs, and Join returns.
TEST(FacadeReleaseInCallback, ReleaseFromTheDisconnectCallbacksEndsWithOrWithoutALock) {
    RunReleaseInCallbackCases({{"trader-drop-lock", false, true, false, false},
                               {"trader-drop-join", false, true, false, false},
                               {"trader-drop-both", false, true, false, false}},
                              4);
}

// After a Release in a callback the facade stays safe to call from any thread: a Join made late,
// requests, the trading day, a second Release, and the callback object freed once Join returned
// while the other thread was still in a callback.
TEST(FacadeReleaseInCallback, AFacadeReleasedInACallbackStaysSafeToCall) {
    RunReleaseInCallbackCases({{"trader-late-join", true, false, true, true},
                               {"md-late-join", true, false, true, true},
                               {"trader-twice", true, false, true, false},
                               {"trader-slow", false, false, true, true}},
                              2);
}

// The rest of such a Release needs no thread made at that moment, and a child forked meanwhile
// ends at once.
TEST(FacadeReleaseInCallback, TheRestNeedsNoNewThreadAndNoForkedChildWaitsForIt) {
    RunReleaseInCallbackCases({{"trader-fork", true, false, true, true},
                               {"trader-nothread", true, false, true, false}},
                              2);
}

// A Join on either thread of the facade, made in a query callback, returns 1 at once and waits
// for nothing; a Release that follows, from main or from a trading callback, and the process's
// end go on as ever.
TEST(FacadeReleaseInCallback, JoinInAQueryCallbackReturnsAtOnce) {
    RunReleaseInCallbackCases(
        {{"trader-qjoin-main", false, false, false, true, 2, "result released=1 late=0 refused=0"},
         {"trader-qjoin-order", false, false, true, true}},
        3);
}

// Two Releases of one facade at the same moment, the second on a callback thread or on an
// application thread: a callback's silences the facade at once, the rest of that package too; an
// application thread's returns only once no thread of the facade runs, so that the callback
// object may be freed then, while the other connection's callback was slow.
TEST(FacadeReleaseInCallback, ASecondReleaseKnowsItCameSecond) {
    RunReleaseInCallbackCases({{"trader-app-first", false, false, false, true},
                               {"trader-cb-first", false, false, true, true}},
                              6);
}

// A thread that a callback starts is an application thread, under whatever name: its Release
// waits for the facade's threads, the callback that started it among them, and frees the facade.
TEST(FacadeReleaseInCallback, AThreadStartedFromACallbackReleasesAsAnApplicationThread) {
    RunReleaseInCallbackCases(
        {{"trader-cb-thread", false, false, false, true, 2, "result released=1 late=0"}}, 3);
}

// A trading and a market-data facade, or two trading facades, whose callbacks release each other
// and then themselves, unguarded, under std::call_once or an atomic guard, on login answers that
// arrive together or on a front that closes every session, with the callback threads left as the
// library named them or renamed by the application: every such Release returns at once, nothing
// hangs, and Join gives 0 on both afterwards.
struct TPairCase {
    const char* name;
    const char* facades;
    const char* threads;
};

void PrintTo(const TPairCase& c, std::ostream* out) { *out << c.name; }

class TwoFacadesThatReleaseEachOther : public ::testing::TestWithParam<TPairCase> {};

TEST_P(TwoFacadesThatReleaseEachOther, InTheirCallbacks) {
    const TPairCase& pair = GetParam();
    std::vector<std::string> modes;
    for (const char* guard : {"none", "once", "atomic"}) {
        for (const char* trigger : {"login", "drop"}) {
            modes.push_back(std::string("pair-") + pair.facades + "-" + guard + "-" + trigger +
                            pair.threads);
        }
    }
    for (int run = 0; run < 2; ++run) {
        for (const std::string& mode : modes) {
            SCOPED_TRACE(mode + " run " + std::to_string(run));
            const bool drop = mode.find("-drop") != std::string::npos;
            RunReleaseInCallback({mode.c_str(), false, drop, false, true,
                                  std::strcmp(pair.facades, "tt") == 0 ? 4 : 3});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FacadeReleaseInCallback, TwoFacadesThatReleaseEachOther,
    ::testing::Values(TPairCase{"TradingAndMarketData", "tm", ""},
                      TPairCase{"TwoTrading", "tt", ""},
                      TPairCase{"TradingAndMarketDataOnRenamedThreads", "tm", "-named"},
                      TPairCase{"TwoTradingOnRenamedThreads", "tt", "-named"}),
    [](const ::testing::TestParamInfo<TPairCase>& info) { return info.param.name; });

// One facade's callback that stays long holds up no other facade's Release: the second facade's
// Join returns while the first one's query callback is still there.
TEST(FacadeReleaseInCallback, OneFacadesSlowCallbackHoldsUpNoOtherRelease) {
    RunReleaseInCallbackCases({{"pair-slow", false, false, false, true}}, 3);
}

} // namespace
} // namespace korv_test
