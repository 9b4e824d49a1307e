/*
 * Thin wrapper over a pthread mutex made recursive at construction. Lock, TryLock and UnLock pass
 * straight through to pthread and report its result.
 */
#include "platform/OsMutex.h"

namespace varno_nkt {

COsMutex::COsMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so the holding thread may lock again; each Lock then needs its own UnLock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

COsMutex::~COsMutex() { pthread_mutex_destroy(&m_mutex); }

int COsMutex::Lock() { return pthread_mutex_lock(&m_mutex); }

bool COsMutex::TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

bool COsMutex::UnLock() { return pthread_mutex_unlock(&m_mutex) == 0; }

} // namespace varno_nkt
