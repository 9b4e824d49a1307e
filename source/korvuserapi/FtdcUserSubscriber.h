// The engine's receiver of one topic on the FTDC session and, for the two dialog topics, the
// keeper of the client-side flow control: a window of unanswered requests and a per-second limit.
#pragma once

#include "event/Mutex.h"
#include "ftdprotocol/FTDCSubscriber.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>

namespace varno_nkt {
class CFlow;
} // namespace varno_nkt

class CFtdcUserApiImplBase;

class CFtdcUserSubscriber : public varno_nkt::CFTDCSubscriber {
public:
    enum {
        TRADE_WINDOW = 100,
        TRADE_PER_SECOND = 500,
        QUERY_WINDOW = 10,
        QUERY_PER_SECOND = 5,
        QUERY_EXPIRY_SECONDS = 30,
        UNLIMITED = 0x7FFFFFFF,
    };

    // The counter flow is not owned and may be null. marketData: the dialog topics get no limits.
    CFtdcUserSubscriber(CFtdcUserApiImplBase* engine, varno_nkt::CFlow* counterFlow, uint16_t topic,
                        bool marketData = false);
    ~CFtdcUserSubscriber() override;

    void SetCommPhaseNo(uint16_t commPhaseNo) override;
    uint16_t GetSequenceSeries() override { return m_nTopic; }
    int GetReceivedCount() override;
    void HandleMessage(varno_nkt::CFTDCPackage* package) override;
    virtual uint16_t GetTopicID() { return m_nTopic; }

    // 0 admitted (and recorded as unanswered), -2 window full, -3 per-second limit reached.
    int CheckFlowControl();
    // No unanswered requests and a fresh per-second count.
    void Clear();

    // The received count itself; the dissemination notice and a new session set it.
    void SetReceivedCount(int count) { m_nReceivedCount.store(count, std::memory_order_relaxed); }
    varno_nkt::CFlow* GetCounterFlow() const { return m_pCounterFlow; }

    int GetResumeType() const { return m_nResumeType.load(std::memory_order_relaxed); }
    void SetResumeType(int type) { m_nResumeType.store(type, std::memory_order_relaxed); }
    int GetWindow() const { return m_nWindow.load(std::memory_order_relaxed); }
    void SetWindow(int window) { m_nWindow.store(window, std::memory_order_relaxed); }
    int GetPerSecond() const { return m_nPerSecond.load(std::memory_order_relaxed); }
    void SetPerSecond(int perSecond) { m_nPerSecond.store(perSecond, std::memory_order_relaxed); }
    int GetUnansweredCount();

    // Whole monotonic seconds: the age of unanswered requests.
    static time_t NowSeconds();
    // The two dialog topics, trading (1) and query (4), which keep the flow control.
    static bool IsDialogTopic(uint16_t topic);

private:
    varno_nkt::CFlow* m_pCounterFlow;
    uint16_t m_nTopic;
    std::atomic<int32_t> m_nReceivedCount;
    uint16_t m_nCommPhaseNo;
    CFtdcUserApiImplBase* m_pEngine;
    std::atomic<int32_t> m_nResumeType;
    std::atomic<int32_t> m_nWindow;
    std::atomic<int32_t> m_nPerSecond;
    int32_t m_nExpiry;
    std::deque<time_t> m_unanswered;
    int32_t m_nSecondCount;
    // The wall-clock second that the count belongs to, as a front counts it, and the monotonic
    // time at which counting in it began: a wall clock that steps back cannot stretch it.
    time_t m_nCurrentSecond;
    int64_t m_nSecondStartMicros;
    varno_nkt::CMutex m_mutex;
    // Packages this session received that the engine did not deliver: not in the counter flow.
    std::atomic<int32_t> m_nUndelivered;
};
