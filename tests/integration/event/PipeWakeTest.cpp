// The notification pipe between threads: appenders on several threads queue work and notify, the
// reactor's thread serves it; the pipe's counters are shared without a lock.
#include "event/EventHandler.h"
#include "event/PipeEventHandler.h"
#include "event/SelectReactor.h"
#include "support/FunctionThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace varno_nkt;

namespace {

class CSink : public CEventHandler {
public:
    explicit CSink(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int, uint32_t, void*) override {
        served.fetch_add(1);
        return 0;
    }
    std::atomic<int> served{0};
};

TEST(PipeWake, NotifiesFromManyThreadsAreServed) {
    CSelectReactor reactor;
    CPipeEventHandler pipe(&reactor);
    ASSERT_TRUE(pipe.IsOpen());
    CSink sink(&reactor);
    reactor.SetName("api");
    ASSERT_TRUE(reactor.Create());
    // Nothing is written during the pipe's first rate window.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const int perThread = 500;
    ASSERT_TRUE(korv_test::RunTogether(4, [&] {
        for (int i = 0; i < perThread; ++i) {
            while (!sink.PostEvent(1, 0, nullptr)) {
                std::this_thread::yield();
            }
            pipe.Notify();
            if (i % 50 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink.served.load() < 4 * perThread && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reactor.Stop();
    reactor.Join();
    EXPECT_EQ(sink.served.load(), 4 * perThread);
    EXPECT_GT(pipe.GetBytesWritten(), 0u);
    // Concurrent calls may write a second byte, never more than one per call.
    EXPECT_LE(pipe.GetBytesRead(), pipe.GetBytesWritten());
    EXPECT_LE(pipe.GetBytesWritten(), uint32_t(4 * perThread));
}

} // namespace
