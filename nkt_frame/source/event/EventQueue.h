// The event queue of a dispatcher: a fixed ring of posted events, plus a list of synchronous events
// whose senders wait for the answer and which overtake everything in the ring.
#pragma once

#include "event/Mutex.h"
#include "event/Semaphore.h"

#include <cstdint>

namespace varno_nkt {

class CEventHandler;

// The dispatcher's own events (handler null).
constexpr int32_t EVENT_DISPATCHER_STOP = int32_t(0xFF000001u);
constexpr int32_t EVENT_DISPATCHER_ADD_TIMER = int32_t(0xFF000002u);
constexpr int32_t EVENT_DISPATCHER_REMOVE_TIMER = int32_t(0xFF000003u);
// What a purged event becomes: it reaches nobody and counts as answered with 0.
constexpr int32_t EVENT_DISPATCHER_PURGED = int32_t(0xFF000000u);

struct TEvent {
    CEventHandler* handler;
    int32_t eventId;
    uint32_t param;
    void* pointer;
};

// Carried by the add- and remove-timer events; the loop frees it.
struct TTimerRequest {
    CEventHandler* handler;
    int32_t timerId;
    int32_t interval;
};

// A synchronous event; it lives on the stack of the thread that waits for its result.
struct TSyncEvent {
    explicit TSyncEvent(const TEvent& e) : event(e), semaphore(1), result(0), next(nullptr) {}

    TEvent event;
    CSemaphore semaphore;
    int32_t result;
    TSyncEvent* next;
};

class CEventQueue {
public:
    explicit CEventQueue(int size);
    virtual ~CEventQueue();

    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // False when the ring is full; the event is then lost.
    bool Post(CEventHandler* handler, int32_t eventId, uint32_t param, void* pointer);
    bool PostSync(TSyncEvent* record);
    // The oldest synchronous event if any (record set), else the oldest posted one (record null).
    bool Get(TEvent& event, TSyncEvent*& record);
    // Takes the oldest synchronous event off the list without its turn; null when there is none.
    TSyncEvent* TakeSync();
    // Every queued event of the handler is made to reach nobody; its timer requests are dropped.
    void Purge(CEventHandler* handler);
    bool IsEmpty();

    int GetSize() const { return m_nSize; }

private:
    static void Neutralise(TEvent& event);
    static bool Names(const TEvent& event, const CEventHandler* handler);

    TEvent* m_pRing;
    int m_nSize;
    int m_nReadIndex;
    int m_nWriteIndex;
    TSyncEvent* m_pSyncFirst;
    TSyncEvent* m_pSyncLast;
    CMutex m_mutex;
};

} // namespace varno_nkt
