#include "event/ConnectReactor.h"

#include "event/Mutex.h"
#include "event/SelectReactor.h"

namespace varno_nkt {

// Never destroyed: the connect thread may outlive static destruction.
CSelectReactor* CConnectReactor::GetReactor() {
    static CSelectReactor* reactor = new CSelectReactor(false);
    return reactor;
}

CMutex* CConnectReactor::GetLock() {
    static CMutex* lock = new CMutex();
    return lock;
}

} // namespace varno_nkt
