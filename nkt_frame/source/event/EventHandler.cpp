/*
 * Forwards each handler's calls to its reactor with the handler itself as the target; the default
 * handlers do nothing and answer 0, and the destructor unhooks the handler from the reactor.
 */
#include "event/EventHandler.h"

#include "event/Reactor.h"

namespace varno_nkt {

CEventHandler::CEventHandler(CReactor* reactor) : m_pReactor(reactor) {}

CEventHandler::~CEventHandler() {
    // A handler made without a reactor was never registered anywhere, so there is nothing to drop.
    if (m_pReactor == nullptr) {
        return;
    }
    // Timer id 0 drops every timer of this handler.
    m_pReactor->GetTimerQueue()->RemoveTimer(this, 0);
    m_pReactor->RemoveIO(this);
    // Purging also drops add-timer requests still queued for this handler, so none can re-add a
    // timer after the timers were removed above.
    m_pReactor->GetEventQueue()->Purge(this);
}

int CEventHandler::HandleInput() {
    return 0;
}

int CEventHandler::HandleOutput() {
    return 0;
}

void CEventHandler::OnTimer(int /*timerId*/) {}

int CEventHandler::HandleEvent(int /*eventId*/, uint32_t /*param*/, void* /*pointer*/) {
    return 0;
}

void CEventHandler::GetIds(int* /*readId*/, int* /*writeId*/) {}

bool CEventHandler::HasBufferedInput() {
    return false;
}

bool CEventHandler::PostEvent(int eventId, uint32_t param, void* pointer) {
    return m_pReactor->PostEvent(this, eventId, param, pointer);
}

int CEventHandler::SendEvent(int eventId, uint32_t param, void* pointer) {
    return m_pReactor->SendEvent(this, eventId, param, pointer);
}

void CEventHandler::SetTimer(int timerId, int interval) {
    m_pReactor->SetTimer(this, timerId, interval);
}

void CEventHandler::KillTimer(int timerId) {
    m_pReactor->KillTimer(this, timerId);
}

} // namespace varno_nkt
