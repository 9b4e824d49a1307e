#include "event/Mutex.h"
#include "support/FunctionThread.h"

#include <gtest/gtest.h>

using namespace varno_nkt;
using korv_test::RunTogether;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(Mutex, OwnerMayTakeItAgainAndHandsItOnAfterTheLastRelease) {
    CMutex mutex;
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_TRUE(mutex.UnLock());
    EXPECT_TRUE(mutex.UnLock());
    int strangerLock = -1;
    ASSERT_TRUE(RunTogether(1, [&] {
        strangerLock = mutex.Lock();
        mutex.UnLock();
    }));
    EXPECT_EQ(strangerLock, 0);
}

TEST(Mutex, OnlyTheOwnerReleasesIt) {
    if (kThreadSanitizer) {
        GTEST_SKIP() << "the thread sanitizer stops at a release by the wrong thread";
    }
    CMutex mutex;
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
