// Timers of one event loop: the timer interface and its binary-heap implementation, with expiries
// in milliseconds relative to a base that is moved forward once a day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varno_nkt {

class CEventHandler;

class CTimerQueue {
public:
    virtual void RegisterTimer(CEventHandler* handler, int timerId, int interval) = 0;
    // Timer id 0 removes every timer of the handler.
    virtual void RemoveTimer(CEventHandler* handler, int timerId) = 0;
    virtual void Expire(uint32_t clock) = 0;
    virtual bool HasExpired(uint32_t clock) = 0;
    virtual ~CTimerQueue() = default;
    // Milliseconds from clock to the earliest expiry (0 when due), or -1 without timers.
    virtual int64_t MillisecondsToNextExpiry(uint32_t clock) = 0;
};

class CTimerHeap : public CTimerQueue {
public:
    explicit CTimerHeap(uint32_t baseClock);

    void RegisterTimer(CEventHandler* handler, int timerId, int interval) override;
    void RemoveTimer(CEventHandler* handler, int timerId) override;
    void Expire(uint32_t clock) override;
    // Against the time of the last Expire; the argument is not used.
    bool HasExpired(uint32_t clock) override;
    // A removed timer still counts until it comes due: waking for it costs one empty turn.
    int64_t MillisecondsToNextExpiry(uint32_t clock) override;

    // Entries, removed ones included until they come due.
    size_t GetSize() const { return m_timers.size(); }

    enum : uint32_t { REBASE_AFTER = 86400000 };

private:
    struct TTimer {
        CEventHandler* handler; // null once removed
        int32_t timerId;
        uint32_t interval;
        uint32_t expiry; // ms after the base
    };
    struct CLaterFirst {
        bool operator()(const TTimer& a, const TTimer& b) const { return a.expiry > b.expiry; }
    };

    void Push(const TTimer& timer);
    TTimer Pop();
    void Rebase();

    std::vector<TTimer> m_timers;
    uint32_t m_nNow;
    uint32_t m_nBase;
};

} // namespace varno_nkt
