// The facade operations in progress, counted so that Release frees the engines only once every
// call that reached them has returned: a Join still waiting for the thread that Release stops,
// or a call made by a callback. No call may begin once the engines are being freed.
#pragma once

#include "korvuserapi/KorvFtdcUserApi.h"

#include <atomic>
#include <chrono>
#include <thread>

class CFacadeCalls {
public:
    // One call, counted for the life of the full expression that calls the engine through it.
    class TCall {
    public:
        TCall(CFacadeCalls& calls, CKorvFtdcUserApi* engine)
            : m_count(calls.m_count), m_engine(engine) {
            m_count.fetch_add(1);
        }
        // The last touch of the facade: it may be freed as soon as the count has dropped.
        ~TCall() { m_count.fetch_sub(1); }
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;
        CKorvFtdcUserApi* operator->() const { return m_engine; }

    private:
        std::atomic<int>& m_count;
        CKorvFtdcUserApi* m_engine;
    };

    TCall Through(CKorvFtdcUserApi* engine) { return TCall(*this, engine); }

    // Returns once no call is inside an engine.
    void WaitForNone() {
        while (m_count.load() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A facade's Release over its engines; pfnFree(facade) ends the facade once they stopped.
    // From a callback it returns before they have: nothing may reach the application after
    // that, not even the rest of the answer in hand, so the facade falls silent at once.
    void Release(CKorvFtdcUserApi* const engines[], int count, void (*pfnFree)(void*),
                 void* facade) {
        m_bReleasing.store(true);
        if (CKorvFtdcUserApi::OnCallbackThread(engines, count)) {
            m_bSilent.store(true);
        }
        CKorvFtdcUserApi::ReleaseTogether(engines, count, pfnFree, facade);
    }
    bool IsReleasing() const { return m_bReleasing.load(); }
    // Release was called from a callback: no callback is handed on any more.
    bool IsSilent() const { return m_bSilent.load(); }

private:
    std::atomic<int> m_count{0};
    std::atomic<bool> m_bReleasing{false};
    std::atomic<bool> m_bSilent{false};
};
