// The facade operations in progress, counted so that Release frees the engines only once every
// call that reached them, from a callback or from another application thread, has returned.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

class CFacadeCalls {
public:
    // One call, counted for the life of the full expression that calls the engine through it.
    template <class Engine>
    class TCall {
    public:
        TCall(std::atomic<int>& count, Engine* engine) : m_count(count), m_engine(engine) {
            m_count.fetch_add(1);
        }
        ~TCall() { m_count.fetch_sub(1); }
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;
        Engine* operator->() const { return m_engine; }

    private:
        std::atomic<int>& m_count;
        Engine* m_engine;
    };

    template <class Engine>
    TCall<Engine> Through(Engine* engine) {
        return TCall<Engine>(m_count, engine);
    }

    // Once no new call can reach a live engine: waits for the calls still inside one.
    void WaitIdle() const {
        while (m_count.load() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::atomic<int> m_count{0};
};
