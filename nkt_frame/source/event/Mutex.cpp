/*
 * Forwards each CMutex and CCriticalSection call to its COsMutex; the critical section discards
 * the results.
 */
#include "event/Mutex.h"

namespace varno_nkt {

CMutex::~CMutex() = default;

int CMutex::Lock() { return m_mutex.Lock(); }

bool CMutex::TryLock() { return m_mutex.TryLock(); }

bool CMutex::UnLock() { return m_mutex.UnLock(); }

void CCriticalSection::Enter() { m_mutex.Lock(); }

void CCriticalSection::Leave() { m_mutex.UnLock(); }

} // namespace varno_nkt
