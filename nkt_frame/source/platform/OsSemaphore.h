// A counting semaphore with a maximum count, built from a mutex and a condition variable.
#pragma once

#include <pthread.h>

namespace varno_nkt {

class COsSemaphore {
public:
    // The initial count is held within 0 and the maximum.
    COsSemaphore(int initialCount, int maximumCount);
    ~COsSemaphore();
    COsSemaphore(const COsSemaphore&) = delete;
    COsSemaphore& operator=(const COsSemaphore&) = delete;

    // Waits without a time limit for a unit and takes it.
    bool Wait();
    // Gives back one unit; false, and nothing changes, when the count is at its maximum.
    bool Release();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_available;
    int m_count;
    const int m_maximum;
};

} // namespace varno_nkt
