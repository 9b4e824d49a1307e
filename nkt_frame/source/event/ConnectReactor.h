// The reactor on which session factories make their blocking connect attempts (its thread is
// "con"), with the lock that serialises starting it. The process has one, made at load, started by
// the first factory and never destroyed; a factory may be given one of its own instead.
#pragma once

namespace varno_nkt {

class CMutex;
class CSelectReactor;

class CConnectReactor {
public:
    // The process's own, created on the first call; load-time start-up makes that call.
    static CConnectReactor* GetInstance();

    CConnectReactor();
    // Stops and joins the thread when it was started; the process's own is never destroyed.
    ~CConnectReactor();
    CConnectReactor(const CConnectReactor&) = delete;
    CConnectReactor& operator=(const CConnectReactor&) = delete;

    // Starts the thread unless it runs already and prints the start line, on every call.
    void Start();
    // Whether Start has run the thread; hold the lock for an answer that stays true meanwhile.
    bool IsStarted() const { return m_bStarted; }

    CSelectReactor* GetReactor() const { return m_pReactor; }
    CMutex* GetLock() const { return m_pLock; }

private:
    CSelectReactor* m_pReactor;
    CMutex* m_pLock;
    // Guarded by the lock.
    bool m_bStarted;
};

} // namespace varno_nkt
