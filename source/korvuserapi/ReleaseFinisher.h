// The part of a Release that cannot run on the thread that called it (a callback's own thread
// can neither wait for itself nor free what it returns into): it runs on a thread of its own, and
// a normal exit of the process waits for every one still running, so that what they flush and
// free is done before the process's statics go.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace korv_release {

// Runs finish on a new thread. waitedThreads are the threads finish waits for: an exit called on
// one of them does not wait, it would wait for itself. False when no thread could be started;
// finish has not run then.
bool FinishElsewhere(std::function<void()> finish, std::vector<uint32_t> waitedThreads);

} // namespace korv_release
