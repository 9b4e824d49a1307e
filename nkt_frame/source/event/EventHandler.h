// An object that lives on one reactor: it receives posted and synchronous events and timer calls,
// and names the descriptors the reactor should watch for it.
#pragma once

#include <cstdint>

namespace varno_nkt {

class CReactor;

// What GetIds names in place of a descriptor. Every descriptor, 0 included, is watched.
enum : int {
    NO_DESCRIPTOR = -1,    // nothing to watch; the reactor presets both ids to it
    EVERY_READY_TURN = -2, // not watched: served in every turn in which anything was ready, as is
                           // any id below it
};

class CEventHandler {
public:
    explicit CEventHandler(CReactor* reactor);
    // Drops the handler's timers, its place in the reactor's list and its queued events. Runs on
    // the reactor's thread, or while that thread is not running.
    virtual ~CEventHandler();

    CEventHandler(const CEventHandler&) = delete;
    CEventHandler& operator=(const CEventHandler&) = delete;

    virtual int HandleInput();
    virtual int HandleOutput();
    virtual void OnTimer(int timerId);
    virtual int HandleEvent(int eventId, uint32_t param, void* pointer);
    // The reactor presets both to NO_DESCRIPTOR; see there for EVERY_READY_TURN.
    virtual void GetIds(int* readId, int* writeId);
    // Input already taken off the read descriptor and not yet handled (TLS records read ahead):
    // the descriptor will not report it, so the reactor does not wait in its next turn and calls
    // HandleInput then, ready or not. Only for a handler that watches a read descriptor.
    virtual bool HasBufferedInput();

    // False when the reactor's queue is full; the event is then lost.
    bool PostEvent(int eventId, uint32_t param, void* pointer);
    int SendEvent(int eventId, uint32_t param, void* pointer);
    // Setting a timer id again replaces it and restarts it; timer id 0 first clears every timer.
    void SetTimer(int timerId, int interval);
    // Timer id 0 removes every timer of the handler.
    void KillTimer(int timerId);

    CReactor* GetReactor() const { return m_pReactor; }

protected:
    CReactor* m_pReactor;
};

} // namespace varno_nkt
