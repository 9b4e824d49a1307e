// The facade operations in progress, counted so that Release frees the engines only once every
// call that reached them, from a callback or from another application thread, has returned; a
// call that begins after that point is answered by the closed engine instead.
#pragma once

#include "korvuserapi/ClosedUserApi.h"

#include <atomic>
#include <chrono>
#include <thread>

class CFacadeCalls {
public:
    // One call, counted for the life of the full expression that calls the engine through it.
    class TCall {
    public:
        TCall(CFacadeCalls& calls, CKorvFtdcUserApi* engine) : m_count(calls.m_count) {
            // Counted before the look at the closed mark, and Close marks before it waits, so
            // either Close waits for this call or this call sees the mark.
            m_count.fetch_add(1);
            m_engine = calls.m_closed.load() ? CClosedUserApi::Instance() : engine;
        }
        ~TCall() { m_count.fetch_sub(1); }
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;
        CKorvFtdcUserApi* operator->() const { return m_engine; }

    private:
        std::atomic<int>& m_count;
        CKorvFtdcUserApi* m_engine;
    };

    TCall Through(CKorvFtdcUserApi* engine) { return TCall(*this, engine); }

    // Once the engines refuse everything: no call reaches them after this returns.
    void Close() {
        m_closed.store(true);
        while (m_count.load() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::atomic<int> m_count{0};
    std::atomic<bool> m_closed{false};
};
