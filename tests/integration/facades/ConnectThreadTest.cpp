// The connect thread that every facade of one library shares, through the trading library: what
// one facade's application does in its callbacks never holds up another facade's connection.
#include "EventWaiter.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace korv_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSlowCallback = std::chrono::seconds(2);

class CSlowQuerySpi : public CKorvFtdcTraderSpi {
public:
    CEventWaiter events;

    void OnQryFrontConnected() override {
        events.Note("entered");
        std::this_thread::sleep_for(kSlowCallback);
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
    const Clock::time_point start = Clock::now();
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi((FlowPath() + "b").c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    const bool connected = spi.events.Wait("OnFrontConnected", 1, 10000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    api->Release();
    slow->Release();
    ASSERT_TRUE(connected);
    EXPECT_LT(took.count(), 500);
}

} // namespace
} // namespace korv_test
