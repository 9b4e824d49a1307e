// A mutex of the operating system that its owning thread may take again (as the framework's
// mutexes and critical sections expect).
#pragma once

#include <pthread.h>

namespace varno_nkt {

class COsMutex {
public:
    COsMutex();
    ~COsMutex();
    COsMutex(const COsMutex&) = delete;
    COsMutex& operator=(const COsMutex&) = delete;

    // 0 when acquired, otherwise the system's error number.
    int Lock();
    // True when acquired without waiting.
    bool TryLock();
    // False when the caller does not hold the mutex.
    bool UnLock();

private:
    pthread_mutex_t m_mutex;
};

} // namespace varno_nkt
