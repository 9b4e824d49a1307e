// The reactor on which session factories make their connect attempts side by side (its thread is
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
    // After Start: starts the thread again when the system refused it before. False while it
    // still does not run; *tell is set at the first refusal that no one has told yet. True when
    // Start was never called: nothing is to run then.
    bool Retry(bool* tell);
    // Whether Start has run the thread; hold the lock for an answer that stays true meanwhile.
    bool IsStarted() const { return m_bStarted; }

    // In a fork child, whose thread stayed with the parent: the process's own is replaced by a
    // fresh one, and the old one, with whatever the parent's threads held of it, is left as is.
    static void RenewInForkChild();

    CSelectReactor* GetReactor() const { return m_pReactor; }
    CMutex* GetLock() const { return m_pLock; }

private:
    CSelectReactor* m_pReactor;
    CMutex* m_pLock;
    // Guarded by the lock.
    bool m_bStarted;
    bool m_bWanted;
    bool m_bRefusalTold;
};

} // namespace varno_nkt
