/*
 * Replaces every form of operator new with malloc and operator delete with free, and makes chosen
 * allocations fail per thread. FailAllocation arms a countdown and clears the failure tally; each
 * new asks FailsNow, then the throwing forms raise std::bad_alloc and the nothrow forms return
 * null.
 */
#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// -1: nothing fails.
thread_local long t_untilFailure = -1;
thread_local bool t_andAfter = false;
thread_local long t_failed = 0;

// With FailAllocation(2), two calls count down to zero and pass and the third fails; without
// andAfter only that one fails, with it every later call fails too.
bool FailsNow() {
    if (t_untilFailure < 0) {
        return false;
    }
    if (t_untilFailure > 0) {
        --t_untilFailure;
        return false;
    }
    if (!t_andAfter) {
        t_untilFailure = -1;
    }
    ++t_failed;
    return true;
}

void* Allocate(size_t size) {
    // A size of 0 asks malloc for 1 byte, so a malloc that gives null for size 0 is not taken for
    // a failure.
    void* memory = FailsNow() ? nullptr : malloc(size > 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void* AllocateNoThrow(size_t size) noexcept {
    return FailsNow() ? nullptr : malloc(size > 0 ? size : 1);
}

} // namespace

namespace korv_test {

void FailAllocation(long nth, bool andAfter) {
    t_failed = 0;
    t_andAfter = andAfter;
    t_untilFailure = nth;
}

// Leaves t_failed as it is, so FailedAllocations still reports after stopping.
void StopFailingAllocations() { t_untilFailure = -1; }

long FailedAllocations() { return t_failed; }

} // namespace korv_test

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { free(memory); }
