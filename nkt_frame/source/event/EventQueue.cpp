#include "event/EventQueue.h"

namespace varno_nkt {

namespace {

bool IsTimerRequest(const TEvent& event) {
    return event.handler == nullptr && (event.eventId == EVENT_DISPATCHER_ADD_TIMER ||
                                        event.eventId == EVENT_DISPATCHER_REMOVE_TIMER);
}

} // namespace

// One entry always stays empty to tell a full ring from an empty one, so a ring needs two.
CEventQueue::CEventQueue(int size)
    : m_pRing(nullptr), m_nSize(size < 2 ? 2 : size), m_nReadIndex(0), m_nWriteIndex(0),
      m_pSyncFirst(nullptr), m_pSyncLast(nullptr) {
    m_pRing = new TEvent[m_nSize]();
}

CEventQueue::~CEventQueue() {
    // Timer requests still queued (a loop stopped before reading them) are owned by the queue.
    for (int i = m_nReadIndex; i != m_nWriteIndex; i = (i + 1) % m_nSize) {
        if (IsTimerRequest(m_pRing[i])) {
            delete static_cast<TTimerRequest*>(m_pRing[i].pointer);
        }
    }
    delete[] m_pRing;
}

bool CEventQueue::Post(CEventHandler* handler, int32_t eventId, uint32_t param, void* pointer) {
    CLockGuard lock(m_mutex);
    int next = (m_nWriteIndex + 1) % m_nSize;
    if (next == m_nReadIndex) {
        return false;
    }
    m_pRing[m_nWriteIndex] = TEvent{handler, eventId, param, pointer};
    m_nWriteIndex = next;
    return true;
}

bool CEventQueue::PostSync(TSyncEvent* record) {
    CLockGuard lock(m_mutex);
    record->next = nullptr;
    if (m_pSyncLast == nullptr) {
        m_pSyncFirst = record;
    } else {
        m_pSyncLast->next = record;
    }
    m_pSyncLast = record;
    return true;
}

bool CEventQueue::Get(TEvent& event, TSyncEvent*& record) {
    CLockGuard lock(m_mutex);
    if (m_pSyncFirst != nullptr) {
        record = m_pSyncFirst;
        m_pSyncFirst = record->next;
        if (m_pSyncFirst == nullptr) {
            m_pSyncLast = nullptr;
        }
        record->next = nullptr;
        event = record->event;
        return true;
    }
    if (m_nReadIndex == m_nWriteIndex) {
        return false;
    }
    record = nullptr;
    event = m_pRing[m_nReadIndex];
    m_nReadIndex = (m_nReadIndex + 1) % m_nSize;
    return true;
}

TSyncEvent* CEventQueue::TakeSync() {
    CLockGuard lock(m_mutex);
    TSyncEvent* record = m_pSyncFirst;
    if (record != nullptr) {
        m_pSyncFirst = record->next;
        if (m_pSyncFirst == nullptr) {
            m_pSyncLast = nullptr;
        }
        record->next = nullptr;
    }
    return record;
}

bool CEventQueue::Names(const TEvent& event, const CEventHandler* handler) {
    if (event.handler == handler) {
        return true;
    }
    return IsTimerRequest(event) && event.pointer != nullptr &&
           static_cast<const TTimerRequest*>(event.pointer)->handler == handler;
}

// The entry keeps its place (the ring is not compacted) but reaches nobody. It is not left as a
// null-handler event with its own id, since that id could be taken for one of the dispatcher's.
void CEventQueue::Neutralise(TEvent& event) {
    if (IsTimerRequest(event)) {
        delete static_cast<TTimerRequest*>(event.pointer);
    }
    event = TEvent{nullptr, EVENT_DISPATCHER_PURGED, 0, nullptr};
}

void CEventQueue::Purge(CEventHandler* handler) {
    if (handler == nullptr) {
        return;
    }
    CLockGuard lock(m_mutex);
    for (TSyncEvent* r = m_pSyncFirst; r != nullptr; r = r->next) {
        if (Names(r->event, handler)) {
            Neutralise(r->event);
        }
    }
    for (int i = m_nReadIndex; i != m_nWriteIndex; i = (i + 1) % m_nSize) {
        if (Names(m_pRing[i], handler)) {
            Neutralise(m_pRing[i]);
        }
    }
}

bool CEventQueue::IsEmpty() {
    CLockGuard lock(m_mutex);
    return m_pSyncFirst == nullptr && m_nReadIndex == m_nWriteIndex;
}

} // namespace varno_nkt
