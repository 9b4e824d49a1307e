// A Release made in the trading engine's connected callback while Init is still starting the
// query engine: no step of it judges an engine that Init has not finished starting, so both
// engines' threads are stopped and joined before anything is freed.
#include "KorvFtdcTraderApi.h"
#include "korvtraderapi/FtdcTraderApiImpl.h"
#include "support/FrontTest.h"
#include "support/OutputText.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace korv_test {
namespace {

std::atomic<bool> g_releasedInCallback{false};

class CReleaseWhenConnected final : public CKorvFtdcTraderSpi {
public:
    CKorvFtdcTraderApi* api = nullptr;
    void OnFrontConnected() override {
        api->Release();
        g_releasedInCallback.store(true);
    }
};

class StartAndReleaseTest : public CFrontTest {
protected:
    void TearDown() override { korv_trader::TraderEngineHooks() = m_saved; }

    korv_trader::TTraderEngineHooks m_saved = korv_trader::TraderEngineHooks();
};

TEST_F(StartAndReleaseTest, AReleaseInTheFirstEnginesCallbackWaitsUntilInitHasStartedTheSecond) {
    // Init holds between the two starts until the callback's Release has returned, and a while
    // longer, as a thread that the system preempts there would.
    korv_trader::TraderEngineHooks().pfnBetweenStarts = [] {
        WaitFor([] { return g_releasedInCallback.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    CStdoutCapture capture;
    CReleaseWhenConnected spi;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    spi.api = api;
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->RegisterQryFront(&address[0]);
    api->Init();
    EXPECT_TRUE(g_releasedInCallback.load());
    EXPECT_EQ(api->Join(), 0);
    // Both engines' threads were started and are gone once Join has returned.
    const std::string out = capture.Finish();
    EXPECT_EQ(CountOf(out, "name[.api]\n"), 2u) << out;
    EXPECT_EQ(CountOf(out, "win CloseHandle(m_hThread)\n"), 2u) << out;
    EXPECT_STREQ(api->GetTradingDay(), "");
}

} // namespace
} // namespace korv_test
