// Allocations by operator new that fail on purpose, on the thread that asks for it only, for
// tests of what runs out of memory. This folder's program, and only it, has its operator new and
// delete replaced (malloc and free underneath), so that every other test keeps the sanitizers'
// own check of new against delete; until a test asks, nothing fails.
#pragma once

namespace korv_test {

// The calling thread's allocation number nth from now on (0: the next) throws std::bad_alloc;
// with andAfter, every later one does too.
void FailAllocation(long nth, bool andAfter = false);
void StopFailingAllocations();
// Allocations that failed on the calling thread since the last FailAllocation.
long FailedAllocations();

} // namespace korv_test
