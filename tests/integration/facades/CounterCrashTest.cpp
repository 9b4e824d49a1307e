// A process that ends inside its own callback, in the middle of a run of topic packages: its
// counter file holds the count of the package before, so a resumed session brings again only the
// package it was in. The client runs as a fresh process of this program (the client test below,
// started with its own filter), so that it meets the library as an application starting anew.
#include "EventWaiter.h"
#include "KorvFtdcTraderApi.h"
#include "support/ChildProcess.h"
#include "support/FrontProcess.h"
#include "support/FrontTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace korv_test {
namespace {

constexpr int kPackages = 400;
constexpr int kAbortAt = 300;

class CCounterSpi : public CKorvFtdcTraderSpi {
public:
    int abortAt = 0;
    std::atomic<int> orders{0};
    std::atomic<int> firstSequence{-1};
    CEventWaiter events;

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("OnRspUserLogin");
    }
    void OnPackageStart(int nTopicID, int nSequenceNo) override {
        int none = -1;
        if (nTopicID == 2) {
            firstSequence.compare_exchange_strong(none, nSequenceNo);
        }
    }
    void OnRtnOrder(CFTDKorvOrderField*) override {
        const int n = orders.fetch_add(1) + 1;
        if (n == abortAt) {
            abort();   // a fault in the application's own code
        }
        events.Note("OnRtnOrder");
    }
};

// The client: logs in with the private topic resumed from its counter file, and receives until
// it ends inside the abortAt-th order return or has the expected number of them.
TEST(DISABLED_CounterCrashClient, Run) {
    const char* flowPath = getenv("KORV_COUNTER_FLOW");
    const char* front = getenv("KORV_COUNTER_FRONT");
    const char* abortAt = getenv("KORV_COUNTER_ABORT_AT");
    const char* expect = getenv("KORV_COUNTER_EXPECT");
    ASSERT_TRUE(flowPath != nullptr && front != nullptr && abortAt != nullptr && expect != nullptr);
    // The abort is the point of the run; the core dump it would leave is not.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CCounterSpi spi;
    spi.abortAt = atoi(abortAt);
    std::string address = front;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flowPath);
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(1);
    api->Init();
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "u1");
    ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    ASSERT_TRUE(spi.events.Wait("OnRtnOrder", atoi(expect)));
    api->Release();
    printf("client: orders=%d first=%d\n", spi.orders.load(), spi.firstSequence.load());
}

class CounterCrashTest : public CFrontTest {
protected:
    std::vector<std::string> FrontOptions() const override {
        return {"--trading-day", "20261215"};
    }

    TChildResult RunClient(int abortAt, int expect) {
        // Made before the fork: the child only replaces itself.
        std::vector<std::string> settings = {
            "KORV_COUNTER_FLOW=" + FlowPath(),
            "KORV_COUNTER_FRONT=" + address,
            "KORV_COUNTER_ABORT_AT=" + std::to_string(abortAt),
            "KORV_COUNTER_EXPECT=" + std::to_string(expect),
        };
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.push_back(*e);
        }
        for (std::string& setting : settings) {
            env.push_back(&setting[0]);
        }
        env.push_back(nullptr);
        char name[] = "client";
        char filter[] = "--gtest_filter=DISABLED_CounterCrashClient.Run";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* const argv[] = {name, filter, disabled, nullptr};
        return RunInChild([&] {
            execve("/proc/self/exe", argv, env.data());
            perror("execve");
        });
    }
};

TEST_F(CounterCrashTest, AProcessEndedInsideACallbackReceivesAgainOnlyThePackageItWasIn) {
    // Order returns with one order record each (all zero), so each has its callback.
    ASSERT_TRUE(front.Command("publish 2 0x5040 " + std::to_string(kPackages) + " 0x3040 " +
                              std::string(2 * 198, '0')));
    TChildResult crashed = RunClient(kAbortAt, kPackages);
    EXPECT_EQ(crashed.signal, SIGABRT) << crashed.out;
    EXPECT_EQ(flow.Count("Private.con"), kAbortAt - 1);

    TChildResult resumed = RunClient(0, kPackages - kAbortAt + 1);
    EXPECT_EQ(resumed.exitCode, 0);
    std::ostringstream expected;
    expected << "client: orders=" << kPackages - kAbortAt + 1 << " first=" << kAbortAt << "\n";
    EXPECT_NE(resumed.out.find(expected.str()), std::string::npos) << resumed.out;
    EXPECT_EQ(flow.Count("Private.con"), kPackages);
}

} // namespace
} // namespace korv_test
