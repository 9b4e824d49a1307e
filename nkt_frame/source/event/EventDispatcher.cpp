#include "event/EventDispatcher.h"

#include "event/EventHandler.h"
#include "platform/Clock.h"
#include "platform/OsThread.h"

#include <new>

namespace varno_nkt {

namespace {
thread_local CEventDispatcher* t_pCurrentLoop = nullptr;

// Marks the loop as the calling thread's for the length of its Run.
class CCurrentLoop {
public:
    explicit CCurrentLoop(CEventDispatcher* loop) : m_pOuter(t_pCurrentLoop) {
        t_pCurrentLoop = loop;
    }
    ~CCurrentLoop() { t_pCurrentLoop = m_pOuter; }

private:
    CEventDispatcher* m_pOuter;
};

// A synchronous event taken off the queue is answered also when its handler throws: the sender
// must not wait for a loop that memory running out has ended.
class CSyncAnswer {
public:
    explicit CSyncAnswer(TSyncEvent* record) : m_pRecord(record) {}
    ~CSyncAnswer() {
        if (m_pRecord != nullptr) {
            // The record lives on the sender's stack: it is gone once the semaphore is released.
            m_pRecord->result = result;
            m_pRecord->semaphore.UnLock();
        }
    }
    CSyncAnswer(const CSyncAnswer&) = delete;
    CSyncAnswer& operator=(const CSyncAnswer&) = delete;

    int result = 0;

private:
    TSyncEvent* m_pRecord;
};
} // namespace

CEventDispatcher::CEventDispatcher()
    : m_bRunning(false), m_nClockSeconds(0), m_nClockMilliseconds(0), m_nClock(0),
      m_nMonoSeconds(0), m_eventQueue(EVENT_QUEUE_SIZE), m_pTimerQueue(nullptr), m_nExitCode(0),
      m_bStopping(false), m_bEnded(false), m_bRefused(false) {
    SyncTime();
    m_pTimerQueue = new CTimerHeap(GetClock());
}

CEventDispatcher::~CEventDispatcher() {
    delete m_pTimerQueue;
}

void CEventDispatcher::SyncTime() {
    uint64_t mono = uint64_t(CClock::MonotonicMilliseconds());
    m_nClock.store(uint32_t(mono), std::memory_order_relaxed);
    m_nMonoSeconds.store(uint32_t(mono / 1000), std::memory_order_relaxed);
    int64_t wall = CClock::WallMicroseconds();
    m_nClockSeconds.store(int32_t(wall / 1000000), std::memory_order_relaxed);
    m_nClockMilliseconds.store(int32_t(wall % 1000000 / 1000), std::memory_order_relaxed);
}

bool CEventDispatcher::Create() {
    CLockGuard lock(m_mutex);
    if (m_bRefused) {
        // Ended only because the thread was refused: the loop may still begin.
        m_bRefused = false;
        m_bStopping = false;
        m_bEnded = false;
    }
    if (m_bRunning || m_bStopping) {
        return CThread::Create();
    }
    m_bRunning = true;
    if (!CThread::Create()) {
        RefuseStart();
        return false;
    }
    return true;
}

void CEventDispatcher::RefuseStart() {
    CLockGuard lock(m_mutex);
    // A loop that never ran counts as one that has ended.
    m_bRunning = false;
    m_bStopping = true;
    m_bEnded = true;
    m_bRefused = true;
}

void CEventDispatcher::Run() {
    {
        CLockGuard lock(m_mutex);
        m_bRunning = true;
    }
    CCurrentLoop current(this);
    // A loop that ends in a fork child tells nobody: the end notice is the parent's.
    struct TEnd {
        CEventDispatcher* loop;
        ~TEnd() {
            COsThread::EndIfInOtherProcess();
            loop->MarkEnded();
        }
    } end{this};
    // Stop sets stopping before it takes the mutex, so either it saw the loop running and queued
    // its stop, or the loop sees it here. Such an early stop was never queued: the loop acts on
    // it as its first turn would, serving what came before it, and never waits.
    if (m_bStopping) {
        int result = 0;
        HandleInternalEvent(EVENT_DISPATCHER_STOP, nullptr, result);
        DrainQueue();
        RunTurnEndTasks();
        return;
    }
    // A fork made in a callback leaves the child on its copy of this thread: in that process the
    // loop serves nothing, for every socket, file and peer it would serve is the parent's. The
    // callback's own return ends the child already; each turn looks again for any other way back.
    while (m_bRunning) {
        COsThread::EndIfInOtherProcess();
        DispatchIOs();
        SyncTime();
        if (!m_bStopping) {
            m_pTimerQueue->Expire(GetClock());
        }
        DrainQueue();
        RunTurnEndTasks();
    }
}

CEventDispatcher* CEventDispatcher::GetCurrentLoop() {
    return t_pCurrentLoop;
}

void CEventDispatcher::RunAtTurnEnd(CTurnEndTask* task) {
    m_turnEndTasks.push_back(task);
}

void CEventDispatcher::CancelTurnEnd(CTurnEndTask* task) {
    for (CTurnEndTask*& entry : m_turnEndTasks) {
        if (entry == task) {
            entry = nullptr;
        }
    }
}

void CEventDispatcher::RunTurnEndTasks() {
    // A task asked for by another's OnTurnEnd waits for the next turn.
    const size_t count = m_turnEndTasks.size();
    for (size_t i = 0; i < count; ++i) {
        CTurnEndTask* task = m_turnEndTasks[i];
        m_turnEndTasks[i] = nullptr;
        if (task != nullptr) {
            task->OnTurnEnd();
        }
    }
    m_turnEndTasks.erase(m_turnEndTasks.begin(), m_turnEndTasks.begin() + count);
}

void CEventDispatcher::MarkEnded() {
    m_bStopping = true;
    {
        CLockGuard lock(m_mutex);
        m_bRunning = false;
        m_bEnded = true;
    }
    // Senders queue under the mutex only while the loop runs: nothing more comes after these.
    while (TSyncEvent* record = m_eventQueue.TakeSync()) {
        record->result = 0;
        record->semaphore.UnLock();
    }
    if (m_pfnEndNotice != nullptr) {
        m_pfnEndNotice(m_pEndNoticeContext);
    }
}

// Everything queued is served, also after a stop in the same turn.
void CEventDispatcher::DrainQueue() {
    TEvent event;
    TSyncEvent* record = nullptr;
    while (m_eventQueue.Get(event, record)) {
        CSyncAnswer answer(record);
        if (event.handler != nullptr) {
            answer.result = event.handler->HandleEvent(event.eventId, event.param, event.pointer);
        } else if (!HandleInternalEvent(event.eventId, event.pointer, answer.result)) {
            answer.result = HandleOtherEvent(event.eventId, event.param, event.pointer);
        }
    }
}

bool CEventDispatcher::HandleInternalEvent(int eventId, void* pointer, int& result) {
    switch (eventId) {
    case EVENT_DISPATCHER_STOP: {
        CLockGuard lock(m_mutex);
        m_bRunning = false;
        result = 1;
        return true;
    }
    case EVENT_DISPATCHER_ADD_TIMER:
    case EVENT_DISPATCHER_REMOVE_TIMER: {
        TTimerRequest* request = static_cast<TTimerRequest*>(pointer);
        if (request != nullptr) {
            if (eventId == EVENT_DISPATCHER_ADD_TIMER) {
                m_pTimerQueue->RegisterTimer(request->handler, request->timerId, request->interval);
            } else {
                m_pTimerQueue->RemoveTimer(request->handler, request->timerId);
            }
            delete request;
        }
        result = 1;
        return true;
    }
    case EVENT_DISPATCHER_PURGED:
        result = 0;
        return true;
    default:
        return false;
    }
}

int CEventDispatcher::HandleOtherEvent(int eventId, uint32_t /*param*/, void* pointer) {
    if (!IsCurrentThread()) {
        return 0;
    }
    int result = 0;
    if (HandleInternalEvent(eventId, pointer, result)) {
        return result;
    }
    return 0;
}

bool CEventDispatcher::PostEvent(CEventHandler* handler, int eventId, uint32_t param,
                                 void* pointer) {
    if (!m_eventQueue.Post(handler, eventId, param, pointer)) {
        return false;
    }
    OnEventQueued();
    return true;
}

int CEventDispatcher::SendEvent(CEventHandler* handler, int eventId, uint32_t param,
                                void* pointer) {
    TSyncEvent record(TEvent{handler, eventId, param, pointer});
    {
        CLockGuard lock(m_mutex);
        if (IsCurrentThread() || !m_bRunning) {
            if (handler != nullptr) {
                return handler->HandleEvent(eventId, param, pointer);
            }
            return HandleOtherEvent(eventId, param, pointer);
        }
        record.semaphore.Lock();
        m_eventQueue.PostSync(&record);
    }
    OnEventQueued();
    record.semaphore.Lock();
    return record.result;
}

void CEventDispatcher::SetTimer(CEventHandler* handler, int timerId, int interval) {
    if (m_bStopping) {
        return;
    }
    KillTimer(handler, timerId);
    TTimerRequest* request = new TTimerRequest{handler, timerId, interval};
    if (!m_eventQueue.Post(nullptr, EVENT_DISPATCHER_ADD_TIMER, 0, request)) {
        delete request;
        return;
    }
    OnEventQueued();
}

void CEventDispatcher::KillTimer(CEventHandler* handler, int timerId) {
    if (m_bStopping) {
        return;
    }
    // Never throws: handlers kill their timers as they are destroyed.
    TTimerRequest* request = new (std::nothrow) TTimerRequest{handler, timerId, 0};
    if (request == nullptr) {
        // At once, as a handler's destructor does, where nobody else is at the timers; from
        // another thread of a running loop the timer stays and finds its handler alive.
        if (!m_bRunning || IsCurrentThread()) {
            m_pTimerQueue->RemoveTimer(handler, timerId);
        }
        return;
    }
    if (!m_eventQueue.Post(nullptr, EVENT_DISPATCHER_REMOVE_TIMER, 0, request)) {
        delete request;
        return;
    }
    OnEventQueued();
}

bool CEventDispatcher::RequestStop(int exitCode) {
    m_nExitCode = exitCode;
    m_bStopping = true;
    // A loop that has not begun its first turn sees the flag there; one that has ended needs
    // nothing. No mutex: the loop may hold it for as long as a handler runs.
    if (HasEnded() || !PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr)) {
        return HasEnded();
    }
    return true;
}

void CEventDispatcher::Stop(int exitCode) {
    m_nExitCode = exitCode;
    m_bStopping = true;
    TSyncEvent record(TEvent{nullptr, EVENT_DISPATCHER_STOP, 0, nullptr});
    {
        CLockGuard lock(m_mutex);
        m_bRefused = false;
        if (IsCurrentThread() || !m_bRunning) {
            if (IsCurrentThread()) {
                int result = 0;
                HandleInternalEvent(EVENT_DISPATCHER_STOP, nullptr, result);
            }
            return;
        }
        record.semaphore.Lock();
        m_eventQueue.PostSync(&record);
    }
    OnEventQueued();
    record.semaphore.Lock();
}

} // namespace varno_nkt
