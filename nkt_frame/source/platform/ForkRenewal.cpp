#include "platform/ForkRenewal.h"

#include <pthread.h>

namespace varno_nkt {

namespace {

struct TKept {
    const void* old;
    TKept* next;
};

// Only fork children add to it, on their one thread.
TKept* g_kept = nullptr;

} // namespace

bool RenewInForkChild(void (*renew)()) { return pthread_atfork(nullptr, nullptr, renew) == 0; }

void KeepInForkChild(const void* old) {
    if (old != nullptr) {
        g_kept = new TKept{old, g_kept};
    }
}

} // namespace varno_nkt
