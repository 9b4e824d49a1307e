/*
 * A mutex guards the count. Wait sleeps on the condition variable until the count is above zero,
 * then takes one unit. Release adds one unless the count is at the maximum, and wakes one waiter.
 */
#include "platform/OsSemaphore.h"

namespace varno_nkt {

COsSemaphore::COsSemaphore(int initialCount, int maximumCount)
    : m_count(initialCount), m_maximum(maximumCount) {
    // Clamps the start: (5, 3) begins at 3 and (-2, 3) begins at 0.
    if (m_count > m_maximum) {
        m_count = m_maximum;
    }
    if (m_count < 0) {
        m_count = 0;
    }
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_available, nullptr);
}

COsSemaphore::~COsSemaphore() {
    pthread_cond_destroy(&m_available);
    pthread_mutex_destroy(&m_mutex);
}

bool COsSemaphore::Wait() {
    if (pthread_mutex_lock(&m_mutex) != 0) {
        return false;
    }
    // A loop, not an if: pthread_cond_wait may wake spuriously, or another waiter may take the
    // unit first.
    while (m_count == 0) {
        pthread_cond_wait(&m_available, &m_mutex);
    }
    --m_count;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool COsSemaphore::Release() {
    if (pthread_mutex_lock(&m_mutex) != 0) {
        return false;
    }
    bool released = m_count < m_maximum;
    if (released) {
        ++m_count;
        pthread_cond_signal(&m_available);
    }
    pthread_mutex_unlock(&m_mutex);
    return released;
}

} // namespace varno_nkt
