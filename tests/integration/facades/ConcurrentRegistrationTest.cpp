// Registrations and subscriptions that several application threads make at one moment on a
// facade while it connects: memory stays whole, a place registered after Init is tried from the
// next attempt on, and a topic that several threads subscribe after Init gets one counter flow.
#include "ConnectedSpis.h"
#include "support/FrontTest.h"
#include "support/LoopbackPorts.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace korv_test {
namespace {

// The threads are let go together, so that their calls overlap.
void RunTogether(int threads, const std::function<void(int)>& body) {
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    std::vector<std::thread> all;
    for (int i = 0; i < threads; i++) {
        all.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                started.wait(lock, [&] { return go; });
            }
            body(i);
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    for (std::thread& thread : all) {
        thread.join();
    }
}

// What one thread calls in one round; the places nothing answers at, and the live front from
// one thread halfway through.
struct TRound {
    char* deadFront;
    char* deadNameServer;
    char* liveFront; // null but in that one round
    bool subscribes;
    int thread;
};

class ConcurrentRegistrationTest : public CFrontTest {
protected:
    static constexpr int kThreads = 4;
    static constexpr int kRounds = 200;
    static constexpr int kSubscribeEvery = 50;

    // Starts the facade, has the threads make their rounds on it while it connects, waits for
    // its connections and releases it; what it printed meanwhile.
    template <class TApi, class TSpi>
    std::string RunRounds(TApi* api, TSpi& spi, const std::function<void(const TRound&)>& round) {
        CStdoutCapture out;
        api->RegisterSpi(&spi);
        api->Init();
        RunTogether(kThreads, [&](int thread) {
            std::string front = deadFront.Location();
            std::string nameServer = deadNameServer.Location();
            std::string live = address;
            for (int i = 0; i < kRounds; i++) {
                const bool isLive = thread == 0 && i == kRounds / 2;
                round(TRound{&front[0], &nameServer[0], isLive ? &live[0] : nullptr,
                             i % kSubscribeEvery == 0, thread});
            }
        });
        const bool connected = spi.WaitConnected();
        api->Release();
        const std::string text = out.Finish();
        EXPECT_TRUE(connected) << text;
        return text;
    }

    // Each topic subscribed keeps its counter file, made once however many threads asked;
    // a second flow for one topic would be left to LeakSanitizer.
    void ExpectCounterFiles(const std::vector<std::string>& names, const std::string& text) {
        for (const std::string& name : names) {
            EXPECT_EQ(access(flow.Path(name).c_str(), F_OK), 0) << name << "\n" << text;
        }
    }

    CRefusingPort deadFront;
    CRefusingPort deadNameServer;
};

TEST_F(ConcurrentRegistrationTest, TradingFacade) {
    CTraderConnectedSpi spi;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    const std::string text = RunRounds(api, spi, [&](const TRound& round) {
        api->RegisterFront(round.deadFront);
        api->RegisterQryFront(round.deadFront);
        api->RegisterNameServer(round.deadNameServer);
        if (round.liveFront != nullptr) {
            api->RegisterFront(round.liveFront);
            api->RegisterQryFront(round.liveFront);
        }
        if (round.subscribes) {
            api->SubscribePrivateTopic(2);
            api->SubscribePublicTopic(2);
        }
        api->SetHeartbeatTimeout(10);
        api->RegisterSpi(&spi);
    });
    ExpectCounterFiles({"Private.con", "Public.con"}, text);
}

TEST_F(ConcurrentRegistrationTest, MarketDataFacade) {
    CMduserConnectedSpi spi;
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str());
    const std::string text = RunRounds(api, spi, [&](const TRound& round) {
        api->RegisterFront(round.deadFront);
        api->RegisterNameServer(round.deadNameServer);
        if (round.liveFront != nullptr) {
            api->RegisterFront(round.liveFront);
        }
        if (round.subscribes) {
            // A topic new to the facade and one that every thread asks for.
            api->SubscribeMarketDataTopic(100 + round.thread, 2);
            api->SubscribeMarketDataTopic(200, 2);
        }
        api->SetHeartbeatTimeout(10);
        api->RegisterSpi(&spi);
    });
    ExpectCounterFiles({"00000064.con", "00000065.con", "00000066.con", "00000067.con",
                        "000000c8.con"},
                       text);
}

} // namespace
} // namespace korv_test
