/*
 * Keeps the reactor's lists of I/O handlers, idle handlers and wake sources, and decides whether a
 * turn may sleep. Any idle work, buffered input, queued event or expired timer forbids it. Wake
 * sources are armed all together or not at all.
 */
#include "event/Reactor.h"

#include "event/EventHandler.h"

#include <algorithm>

namespace varno_nkt {

CReactor::CReactor() : m_bIoListDirty(false), m_bNotifyFlag(false) {}

void CReactor::RegisterIO(CEventHandler* handler) {
    m_ioHandlers.push_back(handler);
}

// Every matching entry is nulled, so a handler registered twice is removed completely. The dirty
// flag has the next turn erase the nulls.
void CReactor::RemoveIO(CEventHandler* handler) {
    for (CEventHandler*& entry : m_ioHandlers) {
        if (entry == handler) {
            entry = nullptr;
            m_bIoListDirty = true;
        }
    }
}

void CReactor::SetNotifyFlag(bool flag) {
    // Relaxed: the flag orders no other memory.
    m_bNotifyFlag.store(flag, std::memory_order_relaxed);
}

bool CReactor::GetNotifyFlag() {
    return m_bNotifyFlag.load(std::memory_order_relaxed);
}

void CReactor::RegisterIdleHandler(CIdleHandler* handler) {
    m_idleHandlers.push_back(handler);
}

bool CReactor::HasBufferedInput() const {
    // Skips entries nulled by RemoveIO until they are erased.
    return std::any_of(m_ioHandlers.begin(), m_ioHandlers.end(),
                       [](CEventHandler* h) { return h != nullptr && h->HasBufferedInput(); });
}

bool CReactor::HasPendingWork() {
    bool idleWork = std::any_of(m_idleHandlers.begin(), m_idleHandlers.end(),
                                [](CIdleHandler* h) { return h->HasWork(); });
    return idleWork || HasBufferedInput() || !GetEventQueue()->IsEmpty() ||
           GetTimerQueue()->HasExpired(GetClock());
}

void CReactor::RegisterWakeSource(CWakeSource* source) {
    m_wakeSources.push_back(source);
}

void CReactor::RemoveWakeSource(CWakeSource* source) {
    // Erase-remove drops every copy of the source.
    m_wakeSources.erase(std::remove(m_wakeSources.begin(), m_wakeSources.end(), source),
                        m_wakeSources.end());
}

bool CReactor::ArmWakeSources() {
    // all_of stops at the first false, so later sources are never armed. An empty list gives true.
    if (std::all_of(m_wakeSources.begin(), m_wakeSources.end(),
                    [](CWakeSource* s) { return s->ArmWake(); })) {
        return true;
    }
    DisarmWakeSources();
    return false;
}

void CReactor::DisarmWakeSources() {
    for (CWakeSource* source : m_wakeSources) {
        source->DisarmWake();
    }
}

} // namespace varno_nkt
