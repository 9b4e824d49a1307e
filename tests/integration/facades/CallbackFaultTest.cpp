// Callbacks of the application that throw, through the trading library against the loopback test
// front: memory that runs out ends the engine's loop, which then refuses requests and lets
// Release return; any other exception ends the process as it would on any thread.
#include "EventWaiter.h"
#include "KorvFtdcTraderApi.h"
#include "support/FlowDirectory.h"
#include "support/FrontProcess.h"
#include "support/FrontTest.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/resource.h>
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

CKorvFtdcTraderApi* Start(CThrowingSpi& spi, const std::string& flowPath, std::string& address) {
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->RegisterQryFront(&address[0]);
    api->Init();
    return api;
}
int Login(CKorvFtdcTraderApi* api) {
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "u1");
    std::strcpy(login.Password, "p1");
    return api->ReqUserLogin(&login, 7);
}
int Order(CKorvFtdcTraderApi* api, int id) {
    CFTDKorvReqOrderInsertField order;
    std::strcpy(order.StockCode, "10000001");
    order.Volume = 1;
    return api->ReqOrderInsert(&order, id);
}

// A Release that hangs fails the test and ends the process at once: the test must not unwind
// its front, folder and callback object under a library that still runs.
void ReleaseWithin(CKorvFtdcTraderApi* api, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread releaser([api, done] {
        api->Release();
        done->set_value();
    });
    if (returned.wait_for(limit) != std::future_status::ready) {
        fprintf(stderr, "Release did not return within %lld s\n",
                static_cast<long long>(limit.count()));
        ADD_FAILURE() << "Release did not return within " << limit.count() << " s";
        fflush(stdout);
        std::_Exit(1);
    }
    releaser.join();
}

using CallbackFault = CFrontTest;

TEST_F(CallbackFault, OutOfMemoryInACallbackStopsThatEngineItRefusesRequestsAndReleaseReturns) {
    CStdoutCapture capture;
    CThrowingSpi spi(CThrowingSpi::EThrow::kOutOfMemory);
    CKorvFtdcTraderApi* api = Start(spi, FlowPath(), address);
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected"));
    ASSERT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));

    // The trading loop ends as the exception leaves it, and from then on refuses every order.
    WaitFor([&] { return Order(api, 100) != 0; }, std::chrono::seconds(5),
            std::chrono::milliseconds(5));
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(Order(api, i), -1) << i;
    }
    ReleaseWithin(api, std::chrono::seconds(20));
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("RuntimeError:Thread ended by uncaught exception in line "),
              std::string::npos)
        << out;
    // The query engine's loop still ran: Release closed its session too.
    EXPECT_TRUE(front.WaitStat("disconnects", 2)) << front.Output();
}

// The child of the death test runs this test anew from its start; it takes the flow folder that
// the parent made and removes, so the aborted child leaves none behind.
constexpr const char* kInheritedFlow = "KORV_CALLBACK_FAULT_FLOW";

// A fresh process that runs the test anew, since the library's connect thread would be missing
// in a mere fork of this one. A process that neither ends nor aborts ends by the alarm instead.
TEST(CallbackFaultDeath, AnyOtherExceptionFromACallbackEndsTheProcessByAbort) {
    std::unique_ptr<CFlowDirectory> own;
    std::string flowPath;
    if (const char* inherited = getenv(kInheritedFlow)) {
        flowPath = inherited;
    } else {
        own = std::make_unique<CFlowDirectory>();
        ASSERT_TRUE(own->Made());
        flowPath = own->Prefix();
        setenv(kInheritedFlow, flowPath.c_str(), 1);
    }
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            const rlimit noCore{};   // no core dump from the abort
            setrlimit(RLIMIT_CORE, &noCore);
            CFrontProcess front;
            if (!front.Start()) {
                std::_Exit(4);
            }
            std::string address = front.Location();
            CThrowingSpi spi(CThrowingSpi::EThrow::kRuntimeError);
            CKorvFtdcTraderApi* api = Start(spi, flowPath, address);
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
    GTEST_FLAG_SET(death_test_style, style);
    if (own) {
        unsetenv(kInheritedFlow);
    }
}

} // namespace
} // namespace korv_test
