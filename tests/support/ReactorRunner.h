// A select reactor on its own thread for the life of the object, with a way to run a piece of
// code on that thread and wait for it, and a bounded wait for a condition.
#pragma once

#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace korv_test {

class CReactorRunner {
public:
    CReactorRunner() : m_caller(&m_reactor) { m_started = m_reactor.Create(); }
    ~CReactorRunner() { StopAndJoin(); }
    CReactorRunner(const CReactorRunner&) = delete;
    CReactorRunner& operator=(const CReactorRunner&) = delete;

    varno_nkt::CSelectReactor* Reactor() { return &m_reactor; }
    bool Started() const { return m_started; }

    // Runs body on the reactor's thread (at once when the loop has stopped) and waits for it.
    void Run(const std::function<void()>& body) {
        std::function<void()> copy = body;
        m_caller.SendEvent(0, 0, &copy);
    }

    // Under a manual clock: returns once the loop has read the clock at monotonicMs and served
    // the timers due by then (a turn reads the clock and serves timers before its events).
    bool SettleAt(int64_t monotonicMs) {
        uint32_t want = static_cast<uint32_t>(monotonicMs);
        if (!WaitFor([this, want] { return m_reactor.GetClock() == want; })) {
            return false;
        }
        Run([] {});
        return Barrier();
    }

    // Returns once everything posted to the loop before the call has been served.
    bool Barrier() {
        std::atomic<bool> done{false};
        std::function<void()> mark = [&done] { done = true; };
        if (!m_caller.PostEvent(0, 0, &mark)) {
            return false;
        }
        return WaitFor([&done] { return done.load(); });
    }

    void StopAndJoin() {
        if (m_started) {
            m_reactor.Stop();
            m_reactor.Join();
            m_started = false;
        }
    }

private:
    class CCaller : public varno_nkt::CEventHandler {
    public:
        using CEventHandler::CEventHandler;
        int HandleEvent(int, uint32_t, void* pointer) override {
            (*static_cast<std::function<void()>*>(pointer))();
            return 0;
        }
    };

    varno_nkt::CSelectReactor m_reactor;
    CCaller m_caller;
    bool m_started = false;
};

} // namespace korv_test
