// The notification pipe between threads: appenders on several threads queue work and notify, the
// reactor's thread serves it; the pipe's counters are shared without a lock.
#include "event/EventHandler.h"
#include "event/PipeEventHandler.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "support/FunctionThread.h"
#include "support/ManualClock.h"
#include "support/ReactorRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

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

// The reactor's decision to sleep races the call that closes a fast rate window and so pauses
// writing: whenever the reactor decides it may sleep, that call must still leave a notification
// for it. The test plays the reactor on a loop that does not run, so every round starts from the
// same state; a second thread makes the call.
TEST(PipeWake, WindowEdgeNeverLosesTheWakeUp) {
    korv_test::CManualClock clock(1000000);
    CSelectReactor reactor;
    CPipeEventHandler pipe(&reactor);
    ASSERT_TRUE(pipe.IsOpen());
    auto advance = [&](int ms) {
        clock.AdvanceMilliseconds(ms);
        reactor.SyncTime();
    };
    auto readAll = [&] {
        while (int32_t(pipe.GetBytesWritten() - pipe.GetBytesRead()) > 0) {
            pipe.HandleInput();
        }
    };

    std::atomic<int> round{0};
    std::atomic<int> done{0};
    std::atomic<bool> sleeping{false};
    std::atomic<int> lost{0};
    // The race is narrow: many rounds, fewer where the sanitizers slow each one down.
    const int rounds = 100000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<bool> finished{false};
    std::thread reactorSide([&] {
        for (int r = 1;; ++r) {
            while (round.load() != r) {
                if (finished.load()) {
                    return;
                }
            }
            sleeping = pipe.ArmWake();
            done.fetch_add(1);
        }
    });
    int r = 1;
    for (; r <= rounds && lost.load() == 0; ++r) {
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        advance(16);
        pipe.Notify(); // a slow window ends: the next one writes
        for (int i = 0; i < 700; ++i) {
            pipe.Notify();
        }
        readAll();
        advance(16); // the next call ends this fast window and pauses writing
        round = r;
        // Sweeps the call across the other thread's look, a little later each round.
        for (volatile int spin = 0; spin < r % 401; ++spin) {
        }
        pipe.Notify();
        while (done.load() != r) {
        }
        if (sleeping && pipe.GetBytesWritten() == pipe.GetBytesRead()) {
            lost.fetch_add(1);
        }
        pipe.DisarmWake(); // the wait is over
        readAll();
    }
    finished = true;
    reactorSide.join();
    EXPECT_EQ(lost.load(), 0) << "in " << r - 1 << " rounds";
}

// Looks at a flow at the start of every turn, as a session publishing it does.
class CFlowWatcher : public CEventHandler {
public:
    CFlowWatcher(CReactor* reactor, CCachedFlow* flow, std::mutex* lock)
        : CEventHandler(reactor), m_pFlow(flow), m_pLock(lock) {}
    void GetIds(int*, int*) override {
        std::lock_guard<std::mutex> guard(*m_pLock);
        seen.store(m_pFlow->GetCount());
    }
    std::atomic<int> seen{0};

private:
    CCachedFlow* m_pFlow;
    std::mutex* m_pLock;
};

class CTurnCountingReactor : public CSelectReactor {
public:
    void DispatchIOs() override {
        CSelectReactor::DispatchIOs();
        turns.fetch_add(1);
    }
    std::atomic<int> turns{0};
};

// A loop with no timer sleeps until something wakes it: the flow's appends must, each time. The
// bound on a wait is only there to end the test; a lost wake-up would wait for ever.
class FlowWake : public ::testing::Test {
protected:
    void SetUp() override {
        flow.SetAppendListener(&pipe);
        reactor.RegisterIO(&watcher);
        ASSERT_TRUE(pipe.IsOpen());
        ASSERT_TRUE(reactor.Create());
    }
    void TearDown() override {
        reactor.Stop();
        reactor.Join();
        reactor.RemoveIO(&watcher);
    }
    void Append(int n) {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < n; ++i) {
            flow.Append("order", 5);
        }
        appended += n;
    }
    // The loop sleeps, no turns go by, until an append wakes it, each time.
    void ExpectAsleepAndWokenByEachAppend() {
        int before = reactor.turns.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_LE(reactor.turns.load() - before, 1);
        for (int round = 0; round < 3; ++round) {
            Append(1);
            EXPECT_TRUE(AllSeen()) << round;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool AllSeen() {
        return korv_test::WaitFor([this] { return watcher.seen.load() == appended; },
                                  std::chrono::milliseconds(500), std::chrono::milliseconds(1));
    }

    CTurnCountingReactor reactor;
    CPipeEventHandler pipe{&reactor};
    CCachedFlow flow{false, 0, 4096, 0};
    std::mutex lock;
    CFlowWatcher watcher{&reactor, &flow, &lock};
    int appended = 0;
};

TEST_F(FlowWake, AppendAloneWakesASleepingLoop) {
    // Past the pipe's first window.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ExpectAsleepAndWokenByEachAppend();
}

// A stray write into the wake-up, such as a program's printf to a closed standard output that the
// descriptor held for an instant, wakes the loop once: it falls asleep again and the next append
// still wakes it.
TEST_F(FlowWake, StrayWriteWakesOnceAndLosesNoWakeUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int readId = NO_DESCRIPTOR;
    int writeId = NO_DESCRIPTOR;
    pipe.GetIds(&readId, &writeId);
    ASSERT_GE(readId, 0);
    ASSERT_EQ(write(readId, "printf!\n", 8), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ExpectAsleepAndWokenByEachAppend();
}

// Pipelined orders come far faster than 40 a millisecond, and the gaps between bursts let the
// loop fall asleep again: windows close, and writing pauses, right as it decides to sleep.
TEST_F(FlowWake, BurstsAfterIdleGapsAreEachSeen) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int round = 0; round < 150; ++round) {
        Append(200 + round % 7 * 150);
        ASSERT_TRUE(AllSeen()) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 7));
    }
}

} // namespace
