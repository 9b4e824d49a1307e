// One event loop on its own thread: serves the socket wait of the reactor above it, its timers and
// its event queue, and keeps a clock refreshed at every turn.
#pragma once

#include "event/EventQueue.h"
#include "event/Mutex.h"
#include "event/Thread.h"
#include "event/TimerHeap.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace varno_nkt {

// Work that a loop does once, after everything else of the turn in which it was asked for.
class CTurnEndTask {
public:
    virtual void OnTurnEnd() = 0;

protected:
    ~CTurnEndTask() = default;
};

class CEventDispatcher : public CThread {
public:
    enum { EVENT_QUEUE_SIZE = 2048 };

    CEventDispatcher();
    ~CEventDispatcher() override;

    // Counts as running from here on, so an event sent before the thread's first turn waits for
    // the loop instead of running on the sender's thread. A loop whose thread the system refuses
    // counts as ended, until a later Create, unless Stop came meanwhile, starts it after all.
    bool Create() override;
    // The loop will not be started now (what it needs could not be made): it counts as one whose
    // thread the system refused.
    void RefuseStart();
    void Run() override;
    // The dispatcher's own events, on the loop's thread only (1 when handled); 0 elsewhere.
    virtual int HandleOtherEvent(int eventId, uint32_t param, void* pointer);
    // One turn of socket work.
    virtual void DispatchIOs() = 0;

    bool PostEvent(CEventHandler* handler, int eventId, uint32_t param, void* pointer);
    // Waits for the loop's answer; runs the handler at once on the loop's own thread or when the
    // loop is not running, holding the dispatcher's mutex.
    int SendEvent(CEventHandler* handler, int eventId, uint32_t param, void* pointer);
    void SetTimer(CEventHandler* handler, int timerId, int interval);
    void KillTimer(CEventHandler* handler, int timerId);
    // Returns once the loop has seen the stop (or will never run); the owner then joins.
    void Stop(int exitCode = 0);
    // Asks the loop to stop and returns at once, for a caller that must not wait for a loop that
    // may be busy for long; HasEnded tells when it has. False when the queue had no room: ask
    // again.
    bool RequestStop(int exitCode = 0);
    // Called with context on the loop's thread once it has ended, so that whoever waits for the
    // end sleeps until then. Set before Create.
    void SetEndNotice(void (*notice)(void*), void* context) {
        m_pfnEndNotice = notice;
        m_pEndNoticeContext = context;
    }

    // The loop whose Run is under way on the calling thread, or null.
    static CEventDispatcher* GetCurrentLoop();
    // On the loop's own thread: the task runs once at the end of this turn, the last turn
    // included. No duplicate test.
    void RunAtTurnEnd(CTurnEndTask* task);
    // On the loop's own thread, or while it is not running.
    void CancelTurnEnd(CTurnEndTask* task);

    bool IsRunning() const { return m_bRunning.load(std::memory_order_relaxed); }
    bool IsStopping() const { return m_bStopping.load(std::memory_order_relaxed); }
    // The loop's thread has ended (stopped, or ended by memory running out) or could not be
    // started: the loop serves nothing more, and it counts as stopping.
    bool HasEnded() const { return m_bEnded.load(std::memory_order_relaxed); }
    int GetExitCode() const { return m_nExitCode.load(std::memory_order_relaxed); }

    // Reads the clocks into the fields below; the loop does it every turn.
    void SyncTime();
    // Monotonic milliseconds, wrapping modulo 2^32: timers and rate windows.
    uint32_t GetClock() const { return m_nClock.load(std::memory_order_relaxed); }
    // Monotonic whole seconds: heartbeats and silences.
    uint32_t GetMonotonicSeconds() const { return m_nMonoSeconds.load(std::memory_order_relaxed); }
    // Wall time, seconds since the epoch and milliseconds within them: log time stamps.
    int32_t GetClockSeconds() const { return m_nClockSeconds.load(std::memory_order_relaxed); }
    int32_t GetClockMilliseconds() const {
        return m_nClockMilliseconds.load(std::memory_order_relaxed);
    }

    CEventQueue* GetEventQueue() { return &m_eventQueue; }
    CTimerQueue* GetTimerQueue() { return m_pTimerQueue; }

protected:
    // Called on the posting thread after every event or synchronous record it queued: a loop
    // that sleeps until something happens must end its wait.
    virtual void OnEventQueued() {}

private:
    // The stop, add-timer, remove-timer and purged events; false for any other id.
    bool HandleInternalEvent(int eventId, void* pointer, int& result);
    void DrainQueue();
    void RunTurnEndTasks();
    // However Run ends: the loop counts as stopped, and every synchronous event still queued is
    // answered with 0, so that no sender waits for a loop that is gone.
    void MarkEnded();

    std::atomic<bool> m_bRunning;
    std::atomic<int32_t> m_nClockSeconds;
    std::atomic<int32_t> m_nClockMilliseconds;
    std::atomic<uint32_t> m_nClock;
    std::atomic<uint32_t> m_nMonoSeconds;
    CEventQueue m_eventQueue;
    CTimerQueue* m_pTimerQueue;
    std::atomic<int32_t> m_nExitCode;
    std::atomic<bool> m_bStopping;
    std::atomic<bool> m_bEnded;
    // The system refused the thread and nothing has stopped the loop since; guarded by the mutex.
    bool m_bRefused;
    CMutex m_mutex;
    std::vector<CTurnEndTask*> m_turnEndTasks;
    void (*m_pfnEndNotice)(void*) = nullptr;
    void* m_pEndNoticeContext = nullptr;
};

} // namespace varno_nkt
