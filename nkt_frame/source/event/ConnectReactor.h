// The one reactor of the process on which session factories connect (its thread is "con"), with
// the lock that serialises starting it. Made at load, started by the first factory, never
// destroyed.
#pragma once

namespace varno_nkt {

class CMutex;
class CSelectReactor;

class CConnectReactor {
public:
    // Created on the first call; load-time start-up makes that call.
    static CSelectReactor* GetReactor();
    static CMutex* GetLock();
};

} // namespace varno_nkt
