// What the parts of the release program share: what it prints at exit and the helpers that
// every mode uses.
#pragma once

#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <sys/types.h>

namespace korv_release_program {

inline std::atomic<bool> g_released{false};
inline std::atomic<int> g_late{0};
inline std::atomic<int> g_refused{0};
inline std::atomic<int> g_emptyDay{0};
inline std::atomic<int> g_sent{0};
inline std::atomic<int> g_check{-1};
inline pid_t g_mainProcess = 0;
// Join has returned: no callback may begin on any thread.
inline std::atomic<bool> g_joined{false};

inline void Linger(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Waits until done() holds, for at most the milliseconds given; whether it held.
template <class Done> bool LingerUntil(Done done, int milliseconds) {
    for (int waited = 0; !done(); ++waited) {
        if (waited >= milliseconds) {
            return false;
        }
        Linger(1);
    }
    return true;
}

// The modes with two facades ("pair-..."), in a file of their own.
int RunPair(const std::string& mode, char* front, const char* flow);

} // namespace korv_release_program
