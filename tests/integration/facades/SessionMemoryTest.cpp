// What trading sessions hold: an idle facade costs its threads' stacks and a few pages, and a
// session's memory stays level however many orders it has sent and had answered.
#include "TraderSessions.h"
#include "support/FrontTest.h"
#include "support/ProcessMemory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

namespace korv_test {
namespace {

class SessionMemoryTest : public CFrontTest {
protected:
    std::unique_ptr<CTraderSession> LoggedIn() {
        std::string folder = FlowPath() + std::to_string(m_next++);
        std::filesystem::create_directory(folder);
        auto session = std::make_unique<CTraderSession>(folder + "/", address, true);
        EXPECT_TRUE(session->LogIn());
        return session;
    }

private:
    int m_next = 0;
};

// The stack a library thread gets: the process's default for new threads.
long DefaultStackKiB() {
    pthread_attr_t attributes;
    size_t bytes = 8 * 1024 * 1024;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &bytes);
        pthread_attr_destroy(&attributes);
    }
    return static_cast<long>(bytes / 1024);
}

// Two connections, each with its thread, send cache and dialog flows. The first facade starts
// the threads that all facades share, so it is not counted.
TEST_F(SessionMemoryTest, AnIdleFacadeReservesItsStacksAndAFewPages) {
    const long kBoundKiB = 2 * DefaultStackKiB() + 4 * 1024;
    std::vector<std::unique_ptr<CTraderSession>> sessions;
    sessions.push_back(LoggedIn());
    for (int count : {1, 10}) {
        SCOPED_TRACE(count);
        const TProcessMemory before = ReadProcessMemory();
        for (int i = 0; i < count; ++i) {
            sessions.push_back(LoggedIn());
        }
        const TProcessMemory after = ReadProcessMemory();
        if (kMemoryFiguresHold) {
            EXPECT_LT((after.writableKiB - before.writableKiB) / count, kBoundKiB);
        }
    }
    if (!kMemoryFiguresHold) {
        GTEST_SKIP() << "memory figures are the sanitizer's under a sanitizer";
    }
}

// Blocks and index pages are recycled once their orders are answered: after the first windows
// have made what a window needs, the rest make nothing new.
TEST_F(SessionMemoryTest, ResidentMemoryOfASessionStaysLevelOverWindowsOfOrders) {
    const int kWindows = 20;
    const int kOrders = 2000;
    const long kBoundKiB = 128;
    ASSERT_TRUE(CTraderSession::RaiseOrderLimits(front));
    std::unique_ptr<CTraderSession> session = LoggedIn();
    long settled = 0;
    for (int w = 1; w <= kWindows; ++w) {
        ASSERT_TRUE(session->SendWindow(kOrders)) << "window " << w;
        if (w == 5) {
            settled = ReadProcessMemory().residentKiB;
        }
    }
    if (!kMemoryFiguresHold) {
        GTEST_SKIP() << "memory figures are the sanitizer's under a sanitizer";
    }
    EXPECT_LT(ReadProcessMemory().residentKiB - settled, kBoundKiB);
}

} // namespace
} // namespace korv_test
