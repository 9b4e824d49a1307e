/*
 * Pushes each kept pointer onto a lock-free singly linked list that is never freed, so the objects
 * stay reachable from a global.
 */
#include "platform/KeptForLife.h"

#include <atomic>

namespace varno_nkt {

namespace {

struct TKept {
    const void* object;
    TKept* next;
};

std::atomic<TKept*> g_kept{nullptr};

} // namespace

void KeepForLife(const void* object) {
    if (object == nullptr) {
        return;
    }
    auto* kept = new TKept{object, g_kept.load(std::memory_order_relaxed)};
    // On failure compare_exchange_weak loads the current head into kept->next, so the loop simply
    // retries.
    while (!g_kept.compare_exchange_weak(kept->next, kept, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
}

} // namespace varno_nkt
