/*
 * Checks CMutex ownership rules: the owning thread may lock again, another thread gets it only
 * after the last unlock, and UnLock returns false when no lock is held or when a thread other than
 * the owner calls it. A count raised by four threads inside nested guards checks that CLockGuard
 * and CCriticalSectionGuard exclude the other threads.
 */
#include "event/Mutex.h"
#include "support/FunctionThread.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

using namespace varno_nkt;
using korv_test::RunTogether;

namespace {

TEST(Mutex, OwnerMayTakeItAgainAndHandsItOnAfterTheLastRelease) {
    CMutex mutex;
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_TRUE(mutex.UnLock());
    EXPECT_TRUE(mutex.UnLock());
    // Starts at -1 so that a lambda that never ran cannot pass as a return of 0.
    int strangerLock = -1;
    // The other thread's Lock returns only because both locks taken above have been released.
    ASSERT_TRUE(RunTogether(1, [&] {
        strangerLock = mutex.Lock();
        mutex.UnLock();
    }));
    EXPECT_EQ(strangerLock, 0);
}

TEST(Mutex, OnlyTheOwnerReleasesIt) {
    if (korv_test::kThreadSanitizer) {
        GTEST_SKIP() << "the thread sanitizer stops at a release by the wrong thread";
    }
    CMutex mutex;
    // An UnLock on a mutex nobody holds returns false.
    EXPECT_FALSE(mutex.UnLock());
    mutex.Lock();
    bool strangerReleased = true;
    ASSERT_TRUE(RunTogether(1, [&] { strangerReleased = mutex.UnLock(); }));
    EXPECT_FALSE(strangerReleased);
    EXPECT_TRUE(mutex.UnLock());
    EXPECT_FALSE(mutex.UnLock());
}

// Nested taking inside the guarded region, from several threads: the count stays exact.
TEST(Mutex, MutexAndCriticalSectionExcludeOtherThreads) {
    constexpr int kThreads = 4, kRounds = 20000;
    CMutex mutex;
    long mutexCount = 0;
    RunTogether(kThreads, [&] {
        for (int i = 0; i < kRounds; ++i) {
            // The inner guard takes the same mutex on the same thread, so this needs re-entry to
            // work. The total of 4 × 20000 = 80000 holds only if no two increments overlap.
            CLockGuard outer(mutex);
            CLockGuard inner(mutex);
            ++mutexCount;
        }
    });
    EXPECT_EQ(mutexCount, kThreads * kRounds);

    CCriticalSection section;
    long sectionCount = 0;
    RunTogether(kThreads, [&] {
        for (int i = 0; i < kRounds; ++i) {
            CCriticalSectionGuard outer(section);
            CCriticalSectionGuard inner(section);
            ++sectionCount;
        }
    });
    EXPECT_EQ(sectionCount, kThreads * kRounds);
}

} // namespace
