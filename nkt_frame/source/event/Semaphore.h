// A counting semaphore (at most 1000 units) by which a thread waits for another thread's answer.
#pragma once

#include "platform/OsSemaphore.h"

namespace varno_nkt {

class CSemaphore {
public:
    enum { MAXIMUM_COUNT = 1000 };

    explicit CSemaphore(int initialCount);

    // Waits without a time limit for a unit; true when acquired.
    bool Lock();
    // Releases one unit; false when the count would pass the maximum.
    bool UnLock();

private:
    COsSemaphore m_semaphore;
};

} // namespace varno_nkt
