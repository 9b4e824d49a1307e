// How a benchmark waits for what a facade's callbacks count, with a bound so that a front that
// never answers ends the run instead of hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace korv_bench {

// Whether value reached atLeast within timeoutMs.
inline bool WaitFor(const std::atomic<int>& value, int atLeast, int timeoutMs = 15000) {
    for (int waited = 0; value.load() < atLeast; ++waited) {
        if (waited > timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace korv_bench
