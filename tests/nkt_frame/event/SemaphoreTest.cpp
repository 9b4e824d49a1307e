/*
 * Checks a counting semaphore whose release (UnLock) is refused once the count reaches 1000.
 * Initial units are taken without blocking. Two threads alternate through a pair of semaphores,
 * and one release each lets eight blocked waiters through. Threads are helper objects that run a
 * lambda once Create is called and are waited on with Join.
 */
#include "event/Semaphore.h"
#include "support/FunctionThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace varno_nkt;
using korv_test::CFunctionThread;

namespace {

TEST(Semaphore, ReleaseStopsAtTheMaximumOf1000) {
    struct {
        int initial;
        int releases;  // that succeed before the first refusal
    } cases[] = {{0, 1000}, {999, 1}, {1000, 0}, {5000, 0}};
    // Worked cases: from 0 exactly 1000 releases succeed; from 999 one release reaches 1000 and
    // the next is refused; from 1000 or 5000 the very first release is refused.
    for (const auto& c : cases) {
        CSemaphore semaphore(c.initial);
        for (int i = 0; i < c.releases; ++i) {
            ASSERT_TRUE(semaphore.UnLock()) << c.initial << " release " << i;
        }
        EXPECT_FALSE(semaphore.UnLock()) << c.initial;
        // A refused release changes nothing: one unit taken makes room for exactly one.
        EXPECT_TRUE(semaphore.Lock());
        EXPECT_TRUE(semaphore.UnLock()) << c.initial;
        EXPECT_FALSE(semaphore.UnLock()) << c.initial;
    }
}

TEST(Semaphore, InitialUnitsAreTakenWithoutWaiting) {
    CSemaphore semaphore(2);
    EXPECT_TRUE(semaphore.Lock());
    EXPECT_TRUE(semaphore.Lock());
}

// Strict alternation between two threads: each side waits for the other's release.
TEST(Semaphore, WaitAndReleaseAcrossThreads) {
    constexpr int kRounds = 2000;
    CSemaphore ping(0), pong(0);
    int turn = 0;
    bool inOrder = true;
    // The answerer blocks on ping until the main loop has moved turn to an odd value, then makes
    // it even and releases pong, so neither side can run two steps in a row.
    CFunctionThread answerer([&] {
        for (int i = 0; i < kRounds; ++i) {
            ping.Lock();
            inOrder = inOrder && turn == 2 * i + 1;
            ++turn;
            pong.UnLock();
        }
    });
    ASSERT_TRUE(answerer.Create());
    for (int i = 0; i < kRounds; ++i) {
        ++turn;
        ping.UnLock();
        pong.Lock();
        // Round 0 traced: main sets turn to 1 and releases ping, the answerer sees 1 and sets 2,
        // and main, woken by pong, sees 2.
        ASSERT_EQ(turn, 2 * i + 2);
    }
    answerer.Join();
    EXPECT_TRUE(inOrder);
}

TEST(Semaphore, EveryReleaseWakesOneOfManyWaiters) {
    constexpr int kWaiters = 8;
    CSemaphore units(0), arrived(0);
    std::vector<std::unique_ptr<CFunctionThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Each waiter signals arrival before blocking on units, so after main takes arrived eight
        // times every thread has started, and the eight releases that follow must each let exactly
        // one waiter finish.
        waiters.push_back(std::make_unique<CFunctionThread>([&] {
            arrived.UnLock();
            units.Lock();
        }));
        ASSERT_TRUE(waiters.back()->Create());
    }
    for (int i = 0; i < kWaiters; ++i) {
        arrived.Lock();
    }
    for (int i = 0; i < kWaiters; ++i) {
        EXPECT_TRUE(units.UnLock());
    }
    for (auto& w : waiters) {
        // Join is expected to return false for every waiter, the result it gives for a thread that
        // ran and ended.
        EXPECT_FALSE(w->Join());
    }
}

} // namespace
