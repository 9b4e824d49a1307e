// Random numbers of the libraries' own: the process's rand() sequence belongs to the application,
// which may have seeded it for a run it wants to repeat.
#pragma once

#include <cstdint>

namespace varno_nkt {

// Small and fast, not for secrets. Not shared: each user keeps one under its own guard.
class CRandom {
public:
    // Seeded from the system, or from the clock and the thread when the system has no entropy.
    CRandom();
    explicit CRandom(uint64_t seed) : m_state(seed) {}

    void Seed(uint64_t seed) { m_state = seed; }
    // 0 to 2^31 - 1, the range of rand().
    int Next();

private:
    uint64_t m_state;
};

} // namespace varno_nkt
