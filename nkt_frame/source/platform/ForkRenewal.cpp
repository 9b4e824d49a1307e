#include "platform/ForkRenewal.h"

#include <atomic>

#include <pthread.h>

namespace varno_nkt {

namespace {

std::atomic<uint32_t> g_generation{1};

void NextGeneration() { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Before any object can record the number: a static of this file, registered at load.
[[maybe_unused]] const bool g_generationRenewed = RenewInForkChild(NextGeneration);

} // namespace

bool RenewInForkChild(void (*renew)()) { return pthread_atfork(nullptr, nullptr, renew) == 0; }

uint32_t ProcessGeneration() { return g_generation.load(std::memory_order_relaxed); }

} // namespace varno_nkt
