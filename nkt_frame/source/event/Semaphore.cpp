/*
 * Wraps the platform semaphore with its count capped at MAXIMUM_COUNT.
 */
#include "event/Semaphore.h"

namespace varno_nkt {

CSemaphore::CSemaphore(int initialCount) : m_semaphore(initialCount, MAXIMUM_COUNT) {}

bool CSemaphore::Lock() { return m_semaphore.Wait(); }

bool CSemaphore::UnLock() { return m_semaphore.Release(); }

} // namespace varno_nkt
