// Callbacks of the application that throw, through the trading library against the loopback test
// front: memory that runs out ends the engine's loop, which then refuses requests and lets
// Release return; any other exception ends the process as it would on any thread.
#include "EventWaiter.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontProcess.h"
#include "support/FrontTest.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace korv_test {
namespace {

class CThrowingSpi : public CKorvFtdcTraderSpi {
public:
    enum class EThrow { kOutOfMemory, kRuntimeError };
    explicit CThrowingSpi(EThrow what) : m_what(what) {}

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnQryFrontConnected() override { events.Note("OnQryFrontConnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("OnRspUserLogin");
        if (m_what == EThrow::kOutOfMemory) {
            throw std::bad_alloc();
        }
        throw std::runtime_error("application fault");
    }

    CEventWaiter events;

private:
    EThrow m_what;
};

class CallbackFault : public CFrontTest {
protected:
    CKorvFtdcTraderApi* Start(CThrowingSpi& spi) {
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        api->RegisterQryFront(&address[0]);
        api->Init();
        return api;
    }
    static int Login(CKorvFtdcTraderApi* api) {
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        std::strcpy(login.Password, "p1");
        return api->ReqUserLogin(&login, 7);
    }
    static int Order(CKorvFtdcTraderApi* api, int id) {
        CFTDKorvReqOrderInsertField order;
        std::strcpy(order.StockCode, "10000001");
        order.Volume = 1;
        return api->ReqOrderInsert(&order, id);
    }
};

// The releasing thread must not wait for a loop that is gone; a Release that hangs fails the
// test instead of holding it (its thread is left behind).
bool ReleasesWithin(CKorvFtdcTraderApi* api, std::chrono::seconds limit) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread releaser([api, &done] {
        api->Release();
        done.set_value();
    });
    if (returned.wait_for(limit) != std::future_status::ready) {
        releaser.detach();
        return false;
    }
    releaser.join();
    return true;
}

TEST_F(CallbackFault, OutOfMemoryInACallbackStopsThatEngineItRefusesRequestsAndReleaseReturns) {
    CStdoutCapture capture;
    CThrowingSpi spi(CThrowingSpi::EThrow::kOutOfMemory);
    CKorvFtdcTraderApi* api = Start(spi);
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected"));
    ASSERT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));

    // The trading loop ends as the exception leaves it, and from then on refuses every order.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Order(api, 100) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(Order(api, i), -1) << i;
    }
    const bool released = ReleasesWithin(api, std::chrono::seconds(20));
    const std::string out = capture.Finish();
    ASSERT_TRUE(released) << out;
    EXPECT_NE(out.find("RuntimeError:Thread ended by uncaught exception in line "),
              std::string::npos)
        << out;
    // The query engine's loop still ran: Release closed its session too.
    EXPECT_TRUE(front.WaitStat("disconnects", 2)) << front.Output();
}

// A fresh process that runs the test anew, since the library's connect thread would be missing
// in a mere fork of this one. A process that neither ends nor aborts ends by the alarm instead.
TEST_F(CallbackFault, AnyOtherExceptionFromACallbackEndsTheProcessByAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            CThrowingSpi spi(CThrowingSpi::EThrow::kRuntimeError);
            CKorvFtdcTraderApi* api = Start(spi);
            if (spi.events.Wait("OnFrontConnected") && Login(api) == 0) {
                spi.events.Wait("OnRspUserLogin");
                for (;;) {
                    Order(api, 1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGABRT), "std::runtime_error");
}

} // namespace
} // namespace korv_test
