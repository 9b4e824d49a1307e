// Serves by hand what a reactor that never runs has queued, as its loop would, and keeps the
// timer requests it finds, so single-threaded tests can see events and timers one step at a time.
#pragma once

#include "event/EventHandler.h"
#include "event/EventQueue.h"
#include "event/Reactor.h"

#include <vector>

namespace korv_test {

struct TTimerSet {
    varno_nkt::CEventHandler* handler;
    int timerId;
    int interval;
};

class CReactorDrain {
public:
    explicit CReactorDrain(varno_nkt::CReactor* reactor) : m_reactor(reactor) {}
    ~CReactorDrain() { Drain(); }

    // Returns how many events were served.
    int Drain() {
        int served = 0;
        varno_nkt::TEvent event;
        varno_nkt::TSyncEvent* record = nullptr;
        while (m_reactor->GetEventQueue()->Get(event, record)) {
            served++;
            if (event.handler != nullptr) {
                event.handler->HandleEvent(event.eventId, event.param, event.pointer);
                continue;
            }
            auto* request = static_cast<varno_nkt::TTimerRequest*>(event.pointer);
            if (event.eventId == varno_nkt::EVENT_DISPATCHER_ADD_TIMER && request != nullptr) {
                timersSet.push_back({request->handler, request->timerId, request->interval});
            }
            if (event.eventId == varno_nkt::EVENT_DISPATCHER_ADD_TIMER ||
                event.eventId == varno_nkt::EVENT_DISPATCHER_REMOVE_TIMER) {
                delete request;
            }
        }
        return served;
    }

    // Takes the queued events off without serving them.
    std::vector<varno_nkt::TEvent> Take() {
        std::vector<varno_nkt::TEvent> events;
        varno_nkt::TEvent event;
        varno_nkt::TSyncEvent* record = nullptr;
        while (m_reactor->GetEventQueue()->Get(event, record)) {
            if (event.handler == nullptr && (event.eventId == varno_nkt::EVENT_DISPATCHER_ADD_TIMER ||
                                             event.eventId == varno_nkt::EVENT_DISPATCHER_REMOVE_TIMER)) {
                delete static_cast<varno_nkt::TTimerRequest*>(event.pointer);
                continue;
            }
            events.push_back(event);
        }
        return events;
    }

    std::vector<TTimerSet> timersSet;

private:
    varno_nkt::CReactor* m_reactor;
};

} // namespace korv_test
