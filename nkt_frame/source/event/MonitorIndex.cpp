/*
 * Holds the process-wide registry of monitor indexes behind a heap pointer that is never freed.
 * Constructing an index only forces the registry into existence, and destroying one removes its
 * pointer under the registry's critical section.
 */
#include "event/MonitorIndex.h"

#include "event/Mutex.h"
#include "platform/ForkRenewal.h"

#include <algorithm>
#include <vector>

namespace varno_nkt {

namespace {

struct TMonitorRegistry {
    CCriticalSection section;
    std::vector<CMonitorIndex*> indexes;
};

// Never destroyed: the monitor lives beyond static destruction.
TMonitorRegistry*& RegistrySlot() {
    // The function-local static is created once, even when several threads get here together. The
    // slot is a reference so ReplaceInForkChild can swap the pointer.
    static TMonitorRegistry* registry = new TMonitorRegistry;
    return registry;
}

TMonitorRegistry& Registry() { return *RegistrySlot(); }

} // namespace

void CMonitorIndex::RenewInForkChild() { ReplaceInForkChild(RegistrySlot()); }

CMonitorIndex::CMonitorIndex() { Registry(); }

CMonitorIndex::~CMonitorIndex() {
    TMonitorRegistry& registry = Registry();
    CCriticalSectionGuard hold(registry.section);
    // Erase-remove drops every copy of this pointer, and does nothing when none is present.
    registry.indexes.erase(std::remove(registry.indexes.begin(), registry.indexes.end(), this),
                           registry.indexes.end());
}

} // namespace varno_nkt
