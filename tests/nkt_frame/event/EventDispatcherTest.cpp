// The loop driven on the test's own thread: Run is called directly and ends on a posted stop, so
// no thread is involved (the threaded cases are under tests/integration/event).
#include "event/EventHandler.h"
#include "event/Reactor.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::CManualClock;

namespace {

// A reactor without sockets: each turn's socket work is a hook of the test.
class CScriptedReactor : public CReactor {
public:
    void DispatchIOs() override {
        ++turns;
        if (onTurn) {
            onTurn(turns);
        }
    }
    void PostStop() { PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr); }

    int turns = 0;
    std::function<void(int)> onTurn;
};

class CRecorder : public CEventHandler {
public:
    CRecorder(CReactor* reactor, std::string name, std::vector<std::string>& log)
        : CEventHandler(reactor), m_name(std::move(name)), m_log(log) {}
    int HandleEvent(int eventId, uint32_t param, void*) override {
        m_log.push_back(m_name + ":e" + std::to_string(eventId) + "/" + std::to_string(param));
        return eventId * 10;
    }
    void OnTimer(int timerId) override { m_log.push_back(m_name + ":t" + std::to_string(timerId)); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

using Log = std::vector<std::string>;

TEST(EventDispatcher, PostedEventsInOrderAndAllQueuedBeforeTheStopEnds) {
    CScriptedReactor reactor;
    Log log;
    CRecorder h(&reactor, "h", log);
    h.PostEvent(1, 11, nullptr);
    h.PostEvent(2, 22, nullptr);
    reactor.PostStop();
    h.PostEvent(3, 33, nullptr);
    reactor.Run();
    EXPECT_EQ(log, (Log{"h:e1/11", "h:e2/22", "h:e3/33"}));
    EXPECT_EQ(reactor.turns, 1);
    EXPECT_FALSE(reactor.IsRunning());
}

// A synchronous record gets its result and its unit back before the posted events run.
TEST(EventDispatcher, SynchronousRecordServedFirstAndReleased) {
    CScriptedReactor reactor;
    Log log;
    CRecorder h(&reactor, "h", log);
    h.PostEvent(1, 0, nullptr);
    reactor.PostStop();
    TSyncEvent record(TEvent{&h, 7, 0, nullptr});
    record.semaphore.Lock();
    reactor.GetEventQueue()->PostSync(&record);
    reactor.Run();
    EXPECT_EQ(log, (Log{"h:e7/0", "h:e1/0"}));
    EXPECT_EQ(record.result, 70);
    EXPECT_TRUE(record.semaphore.Lock());
}

TEST(EventDispatcher, SendEventOnIdleLoopRunsAtOnce) {
    CScriptedReactor reactor;
    Log log;
    CRecorder h(&reactor, "h", log);
    EXPECT_EQ(h.SendEvent(4, 5, nullptr), 40);
    EXPECT_EQ(log, (Log{"h:e4/5"}));
    EXPECT_EQ(reactor.SendEvent(nullptr, 12345, 0, nullptr), 0);
    EXPECT_TRUE(reactor.GetEventQueue()->IsEmpty());
}

// Turn-end work runs once, after the turn's events, on the loop's thread; work asked for during
// it waits for the next turn, cancelled work never runs, and the last turn runs its own too.
TEST(EventDispatcher, TurnEndTasksRunOnceAfterTheirTurn) {
    class CTask : public CTurnEndTask {
    public:
        CTask(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
        void OnTurnEnd() override {
            m_log.push_back(m_name + "@" + (CEventDispatcher::GetCurrentLoop() ? "loop" : "none"));
            if (then) {
                then();
            }
        }
        std::function<void()> then;

    private:
        Log& m_log;
        std::string m_name;
    };
    CScriptedReactor reactor;
    Log log;
    CRecorder h(&reactor, "h", log);
    CTask a(log, "a");
    CTask b(log, "b");
    CTask cancelled(log, "x");
    a.then = [&] { reactor.RunAtTurnEnd(&b); };
    reactor.onTurn = [&](int turn) {
        log.push_back("turn" + std::to_string(turn));
        if (turn == 1) {
            reactor.RunAtTurnEnd(&a);
            reactor.RunAtTurnEnd(&cancelled);
            reactor.CancelTurnEnd(&cancelled);
            h.PostEvent(1, 0, nullptr);
        } else {
            a.then = nullptr;
            reactor.RunAtTurnEnd(&a);
            reactor.PostStop();
        }
    };
    EXPECT_EQ(CEventDispatcher::GetCurrentLoop(), nullptr);
    reactor.Run();
    EXPECT_EQ(CEventDispatcher::GetCurrentLoop(), nullptr);
    EXPECT_EQ(log, (Log{"turn1", "h:e1/0", "a@loop", "turn2", "b@loop", "a@loop"}));
}

// Each turn moves the injected clock by 10 ms; the script runs before the timers of its turn.
class DispatcherTimers : public ::testing::Test {
protected:
    void RunTurns(int last, std::function<void(int)> script) {
        reactor.onTurn = [this, last, script](int turn) {
            clock.AdvanceMilliseconds(10);
            if (script) {
                script(turn);
            }
            if (turn == last) {
                reactor.PostStop();
            }
        };
        reactor.Run();
    }

    CManualClock clock{1000000};
    CScriptedReactor reactor;
    Log log;
};

TEST_F(DispatcherTimers, FireInOrderOfDueTime) {
    CRecorder h(&reactor, "h", log);
    h.SetTimer(1, 35);
    h.SetTimer(2, 20);
    // Set in the drain of turn 1 (+10): timer 1 due at +45 and +85, timer 2 every 20 from +30.
    // Turn 5 serves +45 before +50, turn 9 +85 before +90.
    RunTurns(9, nullptr);
    EXPECT_EQ(log, (Log{"h:t2", "h:t1", "h:t2", "h:t2", "h:t1", "h:t2"}));
}

TEST_F(DispatcherTimers, SettingAnIdAgainRestartsIt) {
    CRecorder h(&reactor, "h", log);
    h.SetTimer(1, 30);
    RunTurns(6, [&](int turn) {
        if (turn == 3) {
            h.SetTimer(1, 30); // set again at +30, due at +60
        }
    });
    EXPECT_EQ(log, (Log{"h:t1"}));
}

TEST_F(DispatcherTimers, KillAndSetWithIdZeroClearEveryTimer) {
    CRecorder a(&reactor, "a", log);
    CRecorder b(&reactor, "b", log);
    a.SetTimer(1, 20);
    a.SetTimer(2, 20);
    b.SetTimer(1, 20);
    RunTurns(9, [&](int turn) {
        if (turn == 2) {
            a.KillTimer(0);
        }
        if (turn == 4) {
            b.SetTimer(0, 50); // b's timer 1 goes, timer 0 comes
        }
    });
    EXPECT_EQ(log, (Log{"b:t1", "b:t0"}));
}

TEST_F(DispatcherTimers, NothingAfterStop) {
    CRecorder h(&reactor, "h", log);
    h.SetTimer(1, 20);
    RunTurns(1, nullptr);
    reactor.Stop(); // the loop is not running: nothing waits
    EXPECT_TRUE(reactor.IsStopping());
    h.SetTimer(2, 10);
    h.KillTimer(1);
    EXPECT_TRUE(reactor.GetEventQueue()->IsEmpty());
    clock.AdvanceMilliseconds(1000);
    reactor.onTurn = nullptr;
    reactor.Run(); // a stopped loop does not start again
    EXPECT_TRUE(log.empty());
}

// Queued events, timer requests and timers of a destroyed handler reach nothing.
TEST_F(DispatcherTimers, DestroyedHandlerGetsNothing) {
    CRecorder kept(&reactor, "kept", log);
    auto* gone = new CRecorder(&reactor, "gone", log);
    gone->SetTimer(1, 10);
    RunTurns(1, nullptr);
    gone->PostEvent(1, 0, nullptr);
    gone->SetTimer(2, 10);
    kept.PostEvent(2, 0, nullptr);
    delete gone;
    RunTurns(4, nullptr);
    EXPECT_EQ(log, (Log{"kept:e2/0"}));
}

} // namespace
