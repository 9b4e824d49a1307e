/*
 * Checks a heap of periodic timers. RegisterTimer arms a handler's timer id at an interval counted
 * from the heap's current time. Expire(now) calls OnTimer for each due entry and re-arms it from
 * now. RemoveTimer only marks entries, with id 0 meaning all of a handler's timers; a marked entry
 * is dropped without a call when it comes due. A logging handler records "name:id" so order and
 * counts can be compared.
 */
#include "event/EventHandler.h"
#include "event/TimerHeap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

// Records its timer calls as "name:id"; not attached to a reactor.
class CTimerLog : public CEventHandler {
public:
    // The null reactor shows the heap needs the handler only for its OnTimer calls.
    CTimerLog(const char* name, std::vector<std::string>& log)
        : CEventHandler(nullptr), m_name(name), m_log(log) {}
    void OnTimer(int timerId) override {
        m_log.push_back(m_name + ":" + std::to_string(timerId));
        if (onTimer) {
            onTimer(timerId);
        }
    }
    std::function<void(int)> onTimer;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

using Log = std::vector<std::string>;

TEST(TimerHeap, FiresByExpiryNotByRegistration) {
    Log log;
    CTimerLog a("a", log);
    CTimerLog b("b", log);
    // The heap starts at 5000, so a:1 is due at 5300, b:2 at 5100 and a:3 at 5200.
    CTimerHeap heap(5000);
    heap.RegisterTimer(&a, 1, 300);
    heap.RegisterTimer(&b, 2, 100);
    heap.RegisterTimer(&a, 3, 200);

    heap.Expire(5099);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(heap.HasExpired(0));
    heap.Expire(5100);
    EXPECT_EQ(log, (Log{"b:2"}));
    heap.Expire(5300);
    // b:2 was re-armed at 5100 for 5200, a:3 is due at 5200, a:1 at 5300.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.back(), "a:1");
}

// Periodic timers count from the moment they were served.
TEST(TimerHeap, LateTimerRestartsFromWhenItWasServed) {
    Log log;
    CTimerLog a("a", log);
    CTimerHeap heap(0);
    heap.RegisterTimer(&a, 1, 1000);
    // Due at 1000 but served at 1500, the timer is re-armed for 2500, not 2000.
    heap.Expire(1500);
    EXPECT_EQ(log.size(), 1u);
    heap.Expire(2499);
    EXPECT_EQ(log.size(), 1u);
    heap.Expire(2500);
    EXPECT_EQ(log.size(), 2u);
}

TEST(TimerHeap, RemoveByIdOrAllOfAHandler) {
    Log log;
    CTimerLog a("a", log);
    CTimerLog b("b", log);
    CTimerHeap heap(0);
    heap.RegisterTimer(&a, 1, 10);
    heap.RegisterTimer(&a, 2, 10);
    heap.RegisterTimer(&a, 3, 10);
    heap.RegisterTimer(&b, 1, 10);

    heap.RemoveTimer(&a, 2);
    heap.Expire(10);
    EXPECT_EQ(log.size(), 3u);
    for (const std::string& entry : log) {
        EXPECT_NE(entry, "a:2");
    }

    log.clear();
    // Id 0 removes every timer of a at once, leaving only b:1.
    heap.RemoveTimer(&a, 0);
    heap.Expire(20);
    EXPECT_EQ(log, (Log{"b:1"}));
}

// The removal is a mark, so a timer call may remove timers due in the same pass.
TEST(TimerHeap, TimerRemovedByAnotherTimerCallDoesNotFire) {
    Log log;
    CTimerLog a("a", log);
    CTimerLog b("b", log);
    CTimerHeap heap(0);
    heap.RegisterTimer(&a, 1, 10);
    heap.RegisterTimer(&b, 1, 20);
    // Both timers are due at 20; a comes first and removes b, so b is skipped in that same pass.
    a.onTimer = [&](int) { heap.RemoveTimer(&b, 0); };
    heap.Expire(20);
    EXPECT_EQ(log, (Log{"a:1"}));
}

TEST(TimerHeap, ZeroIntervalFiresOncePerPass) {
    Log log;
    CTimerLog a("a", log);
    CTimerHeap heap(0);
    // Interval 0: Expire(0) calls nothing, Expire(1) calls once, a second Expire(1) nothing, and
    // Expire(2) calls again, so it fires at most once per distinct time.
    heap.RegisterTimer(&a, 1, 0);
    heap.Expire(0);
    heap.Expire(0);
    EXPECT_EQ(log.size(), 0u);
    heap.Expire(1);
    EXPECT_EQ(log.size(), 1u);
    heap.Expire(1);
    EXPECT_EQ(log.size(), 1u);
    heap.Expire(2);
    EXPECT_EQ(log.size(), 2u);
}

// Past a day the expiries are rebased; nothing fires early or late, also across the wrap of
// the 32-bit millisecond clock.
TEST(TimerHeap, RebaseKeepsDueTimes) {
    struct {
        uint32_t base;
    } cases[] = {{0}, {4294967000u}};
    for (const auto& c : cases) {
        Log log;
        CTimerLog a("a", log);
        CTimerLog b("b", log);
        CTimerHeap heap(c.base);
        // Expire at base+86400001 passes the one-day point; after the rebase, b must still fire at
        // exactly base+86400500 and a at base+90000000. With base 4294967000 these sums wrap past
        // 2^32.
        heap.RegisterTimer(&a, 1, 90000000); // 25 hours
        heap.RegisterTimer(&b, 1, 86400500); // just past the rebase point
        heap.Expire(c.base + 86400001u);
        EXPECT_TRUE(log.empty()) << c.base;
        heap.Expire(c.base + 86400499u);
        EXPECT_TRUE(log.empty()) << c.base;
        heap.Expire(c.base + 86400500u);
        EXPECT_EQ(log, (Log{"b:1"})) << c.base;
        heap.Expire(c.base + 89999999u);
        EXPECT_EQ(log.size(), 1u) << c.base;
        heap.Expire(c.base + 90000000u);
        EXPECT_EQ(log.size(), 2u) << c.base;
        EXPECT_EQ(log.back(), "a:1") << c.base;
    }
}

TEST(TimerHeap, RemovedEntriesLingerUntilDue) {
    Log log;
    CTimerLog a("a", log);
    CTimerHeap heap(0);
    heap.RegisterTimer(&a, 1, 100);
    heap.RemoveTimer(&a, 1);
    // The marked entry still counts in the size until Expire reaches its due time and drops it
    // without a call.
    EXPECT_EQ(heap.GetSize(), 1u);
    heap.Expire(100);
    EXPECT_EQ(heap.GetSize(), 0u);
    EXPECT_TRUE(log.empty());
}

} // namespace
