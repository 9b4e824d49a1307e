// The event loop on its own thread: starting and stopping, events and synchronous calls from
// other threads, timers set from outside.
#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "platform/Clock.h"
#include "support/FunctionThread.h"
#include "support/ManualClock.h"
#include "support/ReactorRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <thread>

using namespace varno_nkt;

namespace {

bool WaitUntil(const std::function<bool()>& done) {
    return korv_test::WaitFor(done, std::chrono::seconds(10), std::chrono::milliseconds(1));
}

// Answers each event with its id and records whether it ran on the loop's thread.
class CCounter : public CEventHandler {
public:
    explicit CCounter(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int eventId, uint32_t, void*) override {
        onLoop = onLoop && m_pReactor->IsCurrentThread();
        handled.fetch_add(1);
        if (onEvent) {
            onEvent(eventId);
        }
        return eventId;
    }
    void OnTimer(int timerId) override { fired.fetch_add(timerId); }

    std::atomic<int> handled{0};
    std::atomic<int> fired{0};
    bool onLoop = true; // written on the loop's thread, read after it has been joined
    std::function<void(int)> onEvent;
};

TEST(EventLoopThread, StopAtOnceAfterStartNeverHangs) {
    for (int i = 0; i < 50; ++i) {
        CSelectReactor reactor;
        ASSERT_TRUE(reactor.Create());
        reactor.Stop();
        EXPECT_FALSE(reactor.Join());
        EXPECT_FALSE(reactor.IsRunning());
    }
}

// The loop still serves what was queued before the stop, whenever the stop came.
TEST(EventLoopThread, StopBeforeCreateEndsTheLoopAtOnce) {
    CSelectReactor reactor;
    CCounter h(&reactor);
    h.PostEvent(1, 0, nullptr);
    reactor.Stop(7);
    ASSERT_TRUE(reactor.Create());
    EXPECT_FALSE(reactor.Join());
    EXPECT_EQ(h.handled.load(), 1);
    EXPECT_EQ(reactor.GetExitCode(), 7);
}

// Everything posted before the stop is served, whether or not the loop had begun by then.
TEST(EventLoopThread, StopFromOutsideDeliversWhatWasPosted) {
    CSelectReactor reactor;
    CCounter h(&reactor);
    ASSERT_TRUE(reactor.Create());
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(h.PostEvent(i, 0, nullptr));
    }
    reactor.Stop();
    reactor.Join();
    EXPECT_EQ(h.handled.load(), 100);
    EXPECT_TRUE(h.onLoop);
}

// An event queued before the stop is handled is still served, in the same turn.
TEST(EventLoopThread, StopFromAHandlerEndsTheLoop) {
    CSelectReactor reactor;
    CCounter h(&reactor);
    // The first event holds the loop until the other two are queued: otherwise a turn could
    // serve the stop before the third is posted, and the loop would rightly end without it.
    std::atomic<bool> allPosted{false};
    h.onEvent = [&](int id) {
        if (id == 1) {
            while (!allPosted.load()) {
                std::this_thread::yield();
            }
        }
        if (id == 2) {
            reactor.Stop(3);
        }
    };
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(h.PostEvent(1, 0, nullptr));
    ASSERT_TRUE(h.PostEvent(2, 0, nullptr));
    ASSERT_TRUE(h.PostEvent(3, 0, nullptr));
    allPosted = true;
    EXPECT_FALSE(reactor.Join());
    EXPECT_EQ(h.handled.load(), 3);
    EXPECT_EQ(reactor.GetExitCode(), 3);
}

// Memory that runs out in a handler ends the loop's thread: the loop counts as stopped, the
// sender whose event was being served and those queued behind it are answered with 0, and later
// synchronous calls and the stop no longer wait for it.
TEST(EventLoopThread, LoopEndedByOutOfMemoryAnswersEveryWaitingSender) {
    CSelectReactor reactor;
    CCounter h(&reactor);
    std::atomic<bool> othersQueued{false};
    h.onEvent = [&](int id) {
        if (id == 1) {
            while (!othersQueued.load()) {
                std::this_thread::yield();
            }
            throw std::bad_alloc();
        }
    };
    ASSERT_TRUE(reactor.Create());
    std::atomic<int> answered{0};
    std::atomic<int> sum{0};
    korv_test::CFunctionThread first([&] {
        sum.fetch_add(h.SendEvent(1, 0, nullptr));
        answered.fetch_add(1);
    });
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(WaitUntil([&] { return h.handled.load() == 1; }));
    korv_test::CFunctionThread second([&] {
        sum.fetch_add(h.SendEvent(2, 0, nullptr));
        answered.fetch_add(1);
    });
    ASSERT_TRUE(second.Create());
    // The second sender's record is queued once the loop's queue holds it.
    ASSERT_TRUE(WaitUntil([&] { return !reactor.GetEventQueue()->IsEmpty(); }));
    othersQueued = true;
    first.Join();
    second.Join();
    EXPECT_EQ(answered.load(), 2);
    EXPECT_EQ(sum.load(), 0);
    EXPECT_FALSE(reactor.Join());
    EXPECT_TRUE(reactor.HasEnded());
    EXPECT_TRUE(reactor.IsStopping());
    EXPECT_FALSE(reactor.IsRunning());
    reactor.Stop();
    EXPECT_EQ(h.SendEvent(3, 0, nullptr), 3); // on the caller's thread, as on any idle loop
}

TEST(EventLoopThread, SendEventsFromManyThreadsRunOnTheLoop) {
    CSelectReactor reactor;
    CCounter h(&reactor);
    ASSERT_TRUE(reactor.Create());
    std::atomic<long> sum{0};
    ASSERT_TRUE(korv_test::RunTogether(4, [&] {
        for (int i = 1; i <= 200; ++i) {
            sum.fetch_add(h.SendEvent(i, 0, nullptr));
            h.PostEvent(0, 0, nullptr);
        }
    }));
    EXPECT_EQ(sum.load(), 4L * 200 * 201 / 2);
    reactor.Stop();
    reactor.Join();
    EXPECT_EQ(h.handled.load(), 4 * 200 * 2);
    EXPECT_TRUE(h.onLoop);
}

TEST(EventLoopThread, TimerSetFromOutsideFiresWhenTheClockMoves) {
    korv_test::CManualClock clock(5000000);
    CSelectReactor reactor;
    CCounter h(&reactor);
    ASSERT_TRUE(reactor.Create());
    h.SetTimer(4, 1000);
    // The timer is registered in the turn after the post; moving on only after that keeps its
    // due time at +1000 from a known point.
    ASSERT_TRUE(WaitUntil([&] { return reactor.GetEventQueue()->IsEmpty(); }));
    clock.AdvanceMilliseconds(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(h.fired.load(), 0);
    clock.AdvanceMilliseconds(1);
    EXPECT_TRUE(WaitUntil([&] { return h.fired.load() == 4; }));
    reactor.Stop();
    reactor.Join();
}

// Counts the loop's turns.
class CCountingReactor : public CSelectReactor {
public:
    void DispatchIOs() override {
        CSelectReactor::DispatchIOs();
        turns.fetch_add(1);
    }
    std::atomic<int> turns{0};
};

class CQuietSource : public CWakeSource {
public:
    bool ArmWake() override { return false; }
    void DisarmWake() override {}
};

// With nothing due the loop sleeps; while a wake source may let a call pass it keeps its short
// turns.
TEST(EventLoopThread, IdleLoopSleepsUnlessAWakeSourceMayStayQuiet) {
    struct {
        bool quiet;
        int fewest;
        int most;
    } cases[] = {{false, 0, 1}, {true, 10, 1000}};
    for (const auto& c : cases) {
        CCountingReactor reactor;
        CQuietSource source;
        if (c.quiet) {
            reactor.RegisterWakeSource(&source);
        }
        ASSERT_TRUE(reactor.Create());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int before = reactor.turns.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int turns = reactor.turns.load() - before;
        reactor.Stop();
        reactor.Join();
        EXPECT_GE(turns, c.fewest) << c.quiet;
        EXPECT_LE(turns, c.most) << c.quiet;
    }
}

// A loop whose clock seconds other threads read looks at each new second; it wakes for an event
// or a timer request queued by another thread and for a due timer, each served before its next
// look at a new second.
TEST(EventLoopThread, SleepingLoopServesWhatOtherThreadsQueue) {
    CSelectReactor reactor;
    reactor.SetSecondsReadElsewhere();
    CCounter h(&reactor);
    std::atomic<int> servedInSecond{-1};
    h.onEvent = [&](int) { servedInSecond = reactor.GetClockSeconds(); };
    ASSERT_TRUE(reactor.Create());
    // Right after the loop's look at a new second, so that only a wake-up serves it in the same.
    auto nextSecond = [&] {
        int32_t now = reactor.GetClockSeconds();
        EXPECT_TRUE(WaitUntil([&] { return reactor.GetClockSeconds() != now; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return reactor.GetClockSeconds();
    };

    int32_t second = nextSecond();
    h.PostEvent(1, 0, nullptr);
    // The handler counts before it notes the second.
    ASSERT_TRUE(WaitUntil([&] { return servedInSecond.load() != -1; }));
    EXPECT_EQ(servedInSecond.load(), second);

    second = nextSecond();
    h.SetTimer(2, 30);
    ASSERT_TRUE(WaitUntil([&] { return h.fired.load() == 2; }));
    EXPECT_EQ(int32_t(CClock::WallSeconds()), second);
    reactor.Stop();
    reactor.Join();
}

} // namespace
