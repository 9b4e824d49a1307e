/*
 * Generates numbers with splitmix64 over one 64-bit state. The state is seeded from getrandom or,
 * when that falls short, from the monotonic clock, the thread id and the object's address.
 */
#include "platform/Random.h"

#include "platform/OsThread.h"

#include <ctime>
#include <sys/random.h>

namespace varno_nkt {

CRandom::CRandom() : m_state(0) {
    // GRND_NONBLOCK returns at once instead of waiting for entropy; a short or failed read falls
    // back to the clock.
    if (getrandom(&m_state, sizeof m_state, GRND_NONBLOCK) == ssize_t(sizeof m_state)) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    m_state = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
    m_state ^= uint64_t(COsThread::CurrentThreadId()) << 32;
    m_state ^= uint64_t(reinterpret_cast<uintptr_t>(this));
}

// splitmix64: every seed, 0 included, gives a full-period sequence.
int CRandom::Next() {
    uint64_t z = (m_state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    // Keeps the top 31 bits of the 64-bit result, so the value fits 0 to 2^31 - 1.
    return int(z >> 33);
}

} // namespace varno_nkt
