// The connect thread that every facade of one library shares: neither what one facade's
// application does in its callbacks nor a front that stalls its connect holds up another
// facade's connection.
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontTest.h"
#include "support/HeldTlsFront.h"
#include "support/LoopbackPorts.h"
#include "support/OutputText.h"
#include "support/StallingFronts.h"
#include "support/StdoutCapture.h"
#include "support/TestPki.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korv_test {
namespace {

// Stays in its callback until the test lets it go (30 s at most, so that a failing test ends).
class CSlowQuerySpi : public CKorvFtdcTraderSpi {
public:
    CEventWaiter events;

    void OnQryFrontConnected() override {
        events.Note("entered");
        events.Wait("let go", 1, 30000);
        events.Note("left");
    }
};

class CConnectedSpi : public CKorvFtdcTraderSpi {
public:
    CEventWaiter events;

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
};

using ConnectThreadTest = CFrontTest;

TEST_F(ConnectThreadTest, AFacadeConnectsWhileAnotherFacadesConnectedCallbackSleeps) {
    CSlowQuerySpi slowSpi;
    CKorvFtdcTraderApi* slow = CKorvFtdcTraderApi::CreateFtdcTraderApi((FlowPath() + "a").c_str());
    slow->RegisterSpi(&slowSpi);
    slow->RegisterFront(&address[0]);
    slow->RegisterQryFront(&address[0]);
    slow->Init();
    ASSERT_TRUE(slowSpi.events.Wait("entered"));

    CConnectedSpi spi;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi((FlowPath() + "b").c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    const bool connected = spi.events.Wait("OnFrontConnected", 1, 10000);
    const bool whileInside = slowSpi.events.Count("left") == 0;
    slowSpi.events.Note("let go");
    api->Release();
    slow->Release();
    ASSERT_TRUE(connected);
    EXPECT_TRUE(whileInside);
}

template <class TSpi> class CNotingSpi : public TSpi {
public:
    CEventWaiter events;

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
};

// A facade of either library, made, given its fronts and started; released when it goes.
class CFacade {
public:
    // Query fronts only for a trading facade.
    CFacade(bool trader, const std::string& flowPath, std::vector<std::string> fronts,
            std::vector<std::string> queryFronts = {})
        : m_fronts(std::move(fronts)), m_queryFronts(std::move(queryFronts)) {
        if (trader) {
            CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
            api->RegisterSpi(&m_traderSpi);
            for (std::string& front : m_queryFronts) {
                api->RegisterQryFront(&front[0]);
            }
            Start(api);
            m_release = [api] { api->Release(); };
            m_events = &m_traderSpi.events;
        } else {
            CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
            api->RegisterSpi(&m_mduserSpi);
            Start(api);
            m_release = [api] { api->Release(); };
            m_events = &m_mduserSpi.events;
        }
    }
    ~CFacade() { m_release(); }
    CFacade(const CFacade&) = delete;
    CFacade& operator=(const CFacade&) = delete;

    CEventWaiter& Events() { return *m_events; }

private:
    template <class TApi> void Start(TApi* api) {
        for (std::string& front : m_fronts) {
            api->RegisterFront(&front[0]);
        }
        api->Init();
    }

    std::vector<std::string> m_fronts;
    std::vector<std::string> m_queryFronts;
    CNotingSpi<CKorvFtdcTraderSpi> m_traderSpi;
    CNotingSpi<CKorvFtdcMduserSpi> m_mduserSpi;
    CEventWaiter* m_events = nullptr;
    std::function<void()> m_release;
};

// In order of their text: the stalled facades give up side by side.
std::vector<std::string> FailureLines(const std::string& out) {
    std::vector<std::string> lines =
        LinesStartingWith(out, {"connect to front ", "TLS handshake with "});
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A facade of either library, made and given its fronts at once and started only when the test
// says; released when it goes.
class CHeldFacade {
public:
    CHeldFacade(bool trader, const std::string& flowPath, std::vector<std::string> fronts)
        : m_fronts(std::move(fronts)) {
        if (trader) {
            Prepare(CKorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str()), &m_traderSpi);
            m_events = &m_traderSpi.events;
        } else {
            Prepare(CKorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str()), &m_mduserSpi);
            m_events = &m_mduserSpi.events;
        }
    }
    ~CHeldFacade() { m_release(); }
    CHeldFacade(const CHeldFacade&) = delete;
    CHeldFacade& operator=(const CHeldFacade&) = delete;

    void Init() { m_init(); }
    CEventWaiter& Events() { return *m_events; }

private:
    template <class TApi, class TSpi> void Prepare(TApi* api, TSpi* spi) {
        api->RegisterSpi(spi);
        for (std::string& front : m_fronts) {
            api->RegisterFront(&front[0]);
        }
        m_init = [api] { api->Init(); };
        m_release = [api] { api->Release(); };
    }

    std::vector<std::string> m_fronts;
    CNotingSpi<CKorvFtdcTraderSpi> m_traderSpi;
    CNotingSpi<CKorvFtdcMduserSpi> m_mduserSpi;
    CEventWaiter* m_events = nullptr;
    std::function<void()> m_init;
    std::function<void()> m_release;
};

// Facades of both libraries whose first front stalls them (a TLS record that comes a byte every
// two seconds, a TLS front that never answers, a dropped SYN) and healthy facades of both,
// started after them: the healthy connect while every stall still goes on; each stalled facade
// gives up its first front once, with its line, and reaches its second. What is judged is which
// came first, the healthy facades' connections or a stall's end. A stall lasts as long as an
// attempt may, so every facade is made beforehand and only the starts fall within that time.
TEST_F(ConnectThreadTest, StalledFrontsOfBothLibrariesHoldUpNoOtherFacade) {
    constexpr int kEventWaitMs = 60000;
    CTricklingFront trickling(2000);
    CSilentFront silent;
    CFullBacklogListener dropping;
    ASSERT_TRUE(dropping.IsFull());
    std::vector<std::unique_ptr<CHeldFacade>> stalled;
    stalled.push_back(std::make_unique<CHeldFacade>(
        true, FlowPath() + "t1", std::vector<std::string>{trickling.Location(), address}));
    stalled.push_back(std::make_unique<CHeldFacade>(
        false, FlowPath() + "m1", std::vector<std::string>{trickling.Location(), address}));
    stalled.push_back(std::make_unique<CHeldFacade>(
        true, FlowPath() + "t2", std::vector<std::string>{silent.Location(), address}));
    stalled.push_back(std::make_unique<CHeldFacade>(
        false, FlowPath() + "m2", std::vector<std::string>{dropping.Location(), address}));
    CHeldFacade trader(true, FlowPath() + "t3", {address});
    CHeldFacade mduser(false, FlowPath() + "m3", {address});

    std::unique_ptr<CStdoutCapture> capture = std::make_unique<CStdoutCapture>();
    for (auto& facade : stalled) {
        facade->Init();
    }
    ASSERT_TRUE(WaitFor([&] { return trickling.Accepted() == 2; },
                        std::chrono::milliseconds(kEventWaitMs)));
    ASSERT_GE(silent.Accept(kEventWaitMs), 0);
    trader.Init();
    mduser.Init();
    const bool healthyConnected = trader.Events().Wait("OnFrontConnected", 1, kEventWaitMs) &&
                                  mduser.Events().Wait("OnFrontConnected", 1, kEventWaitMs);
    // A stall's end is told before that facade tries its next front.
    const std::vector<std::string> endedFirst = FailureLines(capture->Peek());
    int stalledConnected = 0;
    for (auto& facade : stalled) {
        stalledConnected += facade->Events().Count("OnFrontConnected");
    }

    bool allReachedTheirNext = true;
    for (auto& facade : stalled) {
        allReachedTheirNext =
            facade->Events().Wait("OnFrontConnected", 1, kEventWaitMs) && allReachedTheirNext;
    }
    stalled.clear();
    const std::string out = capture->Finish();
    capture.reset();
    ASSERT_TRUE(healthyConnected);
    EXPECT_TRUE(endedFirst.empty()) << endedFirst[0];
    EXPECT_EQ(stalledConnected, 0);
    EXPECT_TRUE(allReachedTheirNext);
    const std::string tlsTimeout = " failed: Can not connect to SSL server due to timeout";
    std::vector<std::string> expected = {
        "TLS handshake with front " + trickling.Location() + tlsTimeout,
        "TLS handshake with front " + trickling.Location() + tlsTimeout,
        "TLS handshake with front " + silent.Location() + tlsTimeout,
        "connect to front " + dropping.Location() + " failed: Connection timed out"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FailureLines(out), expected) << out;
}

// A hundred and fifty stalled attempts of one library, of every kind (trading facades whose front
// and query front both stall, or market-data facades), and a healthy facade of that library on a
// TLS front, started after them: it connects beside more stalled handshakes under way than the 64
// descriptors that one wait once watched at most, and no stalled facade connects. Its front
// answers the hello only once the connect thread has made a later attempt, so its handshake goes
// on only where the loop watches it beside the stalled ones. On a slow machine the first stalled
// attempts may reach their bound while the last are made: those are not counted as under way.
class ConnectThreadCrowdTest : public CFrontTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectThreadCrowdTest, AHundredAndFiftyStalledAttemptsHoldUpNoHealthyFacade) {
    constexpr int kStalled = 150;
    constexpr int kOnceAtMost = 64;
    const bool trader = GetParam();
    CTestPki pki;
    ASSERT_TRUE(pki.IsReady());
    // Read when the library makes its first TLS client.
    ASSERT_EQ(setenv("KORV_SSL_CA_FILE", pki.Path("ca.pem").c_str(), 1), 0);
    CHeldTlsFront healthyFront(pki);
    ASSERT_TRUE(healthyFront.IsReady());
    CLoopbackAcceptor laterFront;
    CTricklingFront trickling(2000);
    CSilentFront silent;
    CFullBacklogListener dropping;
    ASSERT_TRUE(dropping.IsFull());
    const std::string stalls[] = {trickling.Location(), silent.Location(), dropping.Location()};
    std::unique_ptr<CStdoutCapture> capture = std::make_unique<CStdoutCapture>();
    std::vector<std::unique_ptr<CFacade>> stalled;
    int handshakes = 0;
    for (int i = 0; i < kStalled; i += trader ? 2 : 1) {
        const std::string path = FlowPath() + "s" + std::to_string(i);
        std::vector<std::string> fronts{stalls[i % 3]};
        std::vector<std::string> queryFronts;
        handshakes += i % 3 != 2;
        if (trader) {
            queryFronts.push_back(stalls[(i + 1) % 3]);
            handshakes += (i + 1) % 3 != 2;
        }
        stalled.push_back(std::make_unique<CFacade>(trader, path, fronts, queryFronts));
    }
    for (int i = 0; i < (kStalled + 1) / 3; i++) {
        ASSERT_GE(silent.Accept(5000), 0) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return trickling.Accepted() == (kStalled + 2) / 3; }));

    // The stalled handshakes not given up yet; each waits to read.
    auto handshakesUnderWay = [&] {
        return handshakes -
               static_cast<int>(LinesStartingWith(capture->Peek(), {"TLS handshake with "}).size());
    };
    // A machine too slow to have more than that many under way at once cannot show it.
    const int underWayAtStart = handshakesUnderWay();
    if (underWayAtStart <= kOnceAtMost) {
        stalled.clear();
        capture.reset();
        GTEST_SKIP() << "only " << underWayAtStart << " stalled handshakes under way at once";
    }
    CFacade healthy(trader, FlowPath() + "h", {healthyFront.Location()});
    ASSERT_TRUE(healthyFront.WaitHello(10000));
    // Its attempt is made on the connect thread after the hello was sent, so once the call that
    // sent the hello has returned and the handshake waits for the loop.
    CFacade later(trader, FlowPath() + "l", {laterFront.Location()});
    ASSERT_GE(laterFront.Accept(10000), 0);
    healthyFront.Answer();
    const bool connected = healthy.Events().Wait("OnFrontConnected");
    const int underWay = handshakesUnderWay();
    int stalledConnected = 0;
    for (auto& facade : stalled) {
        stalledConnected += facade->Events().Count("OnFrontConnected");
    }
    stalled.clear();
    capture.reset();
    ASSERT_TRUE(connected);
    EXPECT_EQ(stalledConnected, 0);
    EXPECT_GT(underWay, kOnceAtMost);
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, ConnectThreadCrowdTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Trading" : "MarketData");
                         });

} // namespace
} // namespace korv_test
