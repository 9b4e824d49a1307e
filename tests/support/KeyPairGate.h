// A key-pair generator for tests that hands out fixed pairs and can hold its first call until the
// test lets it go, so that a test sees what other threads can do while a generation runs.
#pragma once

#include "deep_supervise/DeepSuperviseImpl.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace korv_test {

class CKeyPairGate {
public:
    struct TPair {
        std::string publicText;
        std::string privateText;
    };

    // Call n gets pairs[n % 2]; with hold set, call 0 waits in the generator until Release.
    CKeyPairGate(TPair first, TPair second, bool hold) : m_pairs{first, second}, m_hold(hold) {
        Instance() = this;
        varno_deep_supervise::ReplaceKeyPairGenerator(&Generate);
    }
    ~CKeyPairGate() {
        Release();
        varno_deep_supervise::ReplaceKeyPairGenerator(nullptr);
        Instance() = nullptr;
    }
    CKeyPairGate(const CKeyPairGate&) = delete;
    CKeyPairGate& operator=(const CKeyPairGate&) = delete;

    // Until the held call is inside the generator.
    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    // True when the held call gave up waiting: whoever should have let it go was blocked.
    bool GaveUp() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_gaveUp;
    }

private:
    static CKeyPairGate*& Instance() {
        static CKeyPairGate* gate = nullptr;
        return gate;
    }

    static int Generate(char* publicText, size_t publicCap, char* privateText, size_t privateCap) {
        CKeyPairGate& gate = *Instance();
        std::unique_lock<std::mutex> lock(gate.m_lock);
        const int call = gate.m_calls++;
        if (call == 0 && gate.m_hold) {
            gate.m_held = true;
            gate.m_changed.notify_all();
            // Bounded, so that a test of a blocked reader fails instead of hanging.
            if (!gate.m_changed.wait_for(lock, std::chrono::seconds(20),
                                         [&gate] { return gate.m_released; })) {
                gate.m_gaveUp = true;
            }
        }
        const TPair& pair = gate.m_pairs[call % 2];
        std::memset(publicText, 0, publicCap);
        std::memset(privateText, 0, privateCap);
        std::memcpy(publicText, pair.publicText.c_str(), pair.publicText.size());
        std::memcpy(privateText, pair.privateText.c_str(), pair.privateText.size());
        return 0;
    }

    TPair m_pairs[2];
    bool m_hold;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
    bool m_held = false;
    bool m_released = false;
    bool m_gaveUp = false;
};

} // namespace korv_test
