// What a fork child renews of the process-wide state it inherited. The child has only the thread
// that forked: a lock that another thread held at that moment stays held for good, and state that
// thread was changing stays half changed. So such state is replaced, never unlocked, and what it
// replaces stays reachable, never freed, for the rest of the child.
#pragma once

#include "platform/KeptForLife.h"

#include <cstdint>

namespace varno_nkt {

// Runs renew in every fork child, after the handlers registered before it.
bool RenewInForkChild(void (*renew)());

// Replaces the object in slot with a new default-made one and keeps the old one.
template <class T>
void ReplaceInForkChild(T*& slot) {
    KeepForLife(slot);
    slot = new T();
}

// Which process this is, as the library tells them apart: it changes in every fork child. An
// object made under another number belongs to another process, whose threads are not here.
uint32_t ProcessGeneration();

} // namespace varno_nkt
