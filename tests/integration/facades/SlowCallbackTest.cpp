// A backlog of packages whose callbacks together take twice as long as the front waits for a
// heartbeat, for each library: the front asks for one every second and ends a session after 4 s
// without anything from the program, and the program's own time-out is 4 s as well. The
// connection must hold: the program heartbeats while its callbacks run, and the packages it reads
// count as life from the front.
#include "DepthRecord.h"
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace korv_test {
namespace {

constexpr int kPackages = 400;
constexpr int kCallbackMs = 20;
constexpr int kTimeout = 4;
// The whole backlog, with room for a loaded machine.
constexpr int kBacklogWaitMs = 4 * kPackages * kCallbackMs + 30000;

void SlowCallback(CEventWaiter& events, const char* name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kCallbackMs));
    events.Note(name);
}

// The session's own events, noted the same way for either library's callbacks.
template <class TSpi>
class CSessionEvents : public TSpi {
public:
    CEventWaiter events;
    void OnFrontConnected() override { events.Note("connected"); }
    void OnFrontDisconnected(int reason) override {
        events.Note("disconnected", std::to_string(reason));
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("login");
    }
};

class CSlowTraderSpi : public CSessionEvents<CKorvFtdcTraderSpi> {
public:
    void OnRtnOrder(CFTDKorvOrderField*) override { SlowCallback(events, "package"); }
};

class CSlowMduserSpi : public CSessionEvents<CKorvFtdcMduserSpi> {
public:
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField*) override {
        SlowCallback(events, "package");
    }
};

class SlowCallbackTest : public CFrontTest {
protected:
    std::vector<std::string> FrontOptions() const override {
        return {"--heartbeat", std::to_string(kTimeout)};
    }

    // Logs in, has the front publish the backlog and waits for all of it.
    template <class Api>
    void ReceiveBacklog(Api* api, CEventWaiter& events, const std::string& publish) {
        api->SetHeartbeatTimeout(kTimeout);
        api->Init();
        ASSERT_TRUE(events.Wait("connected"));
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
        ASSERT_TRUE(events.Wait("login"));
        ASSERT_TRUE(front.Command(publish));
        EXPECT_TRUE(events.Wait("package", kPackages, kBacklogWaitMs))
            << events.Count("package") << " of " << kPackages;
        EXPECT_EQ(events.Count("disconnected"), 0)
            << "reason " << events.Detail("disconnected") << "\n" << front.Output();
        EXPECT_EQ(front.Stat("disconnects"), 0);
        EXPECT_EQ(front.Stat("logins"), 1);
        api->Release();
    }
};

TEST_F(SlowCallbackTest, TradingConnectionHoldsThroughABacklogOfLongCallbacksSlow) {
    CSlowTraderSpi spi;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(0);
    // Order returns with a short record: many to a read, so one turn holds a long run of them.
    ReceiveBacklog(api, spi.events,
                   "publish 2 0x5040 " + std::to_string(kPackages) + " 0x3040 00000000");
}

TEST_F(SlowCallbackTest, MarketDataConnectionHoldsThroughABacklogOfLongCallbacksSlow) {
    CSlowMduserSpi spi;
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribeMarketDataTopic(100, 0);
    ReceiveBacklog(api, spi.events,
                   "publish 100 0x50c8 " + std::to_string(kPackages) + " 0x30d1 " + kDepthBytes);
}

} // namespace
} // namespace korv_test
