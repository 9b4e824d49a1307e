/*
 * Keeps the process's connect reactor and starts its thread under the lock. It remembers whether a
 * start was asked for, so that Retry can try again after the system refused the thread.
 */
#include "event/ConnectReactor.h"

#include "event/Mutex.h"
#include "event/PrintedTexts.h"
#include "event/SelectReactor.h"
#include "platform/ForkRenewal.h"

namespace varno_nkt {

namespace {

// Never destroyed: the connect thread may outlive static destruction.
CConnectReactor*& Instance() {
    // Instance returns the pointer itself, so RenewInForkChild can hand it to ReplaceInForkChild.
    static CConnectReactor* instance = new CConnectReactor();
    return instance;
}

} // namespace

CConnectReactor* CConnectReactor::GetInstance() { return Instance(); }

void CConnectReactor::RenewInForkChild() { ReplaceInForkChild(Instance()); }

CConnectReactor::CConnectReactor()
    : m_pReactor(new CSelectReactor(false)), m_pLock(new CMutex()), m_bStarted(false),
      m_bWanted(false), m_bRefusalTold(false) {}

CConnectReactor::~CConnectReactor() {
    // A thread that never started has nothing to stop or join.
    if (m_bStarted) {
        m_pReactor->Stop(0);
        m_pReactor->Join();
    }
    delete m_pReactor;
    delete m_pLock;
}

void CConnectReactor::Start() {
    CLockGuard guard(*m_pLock);
    m_bWanted = true;
    if (!m_bStarted) {
        m_pReactor->SetName("con");
        m_bStarted = m_pReactor->Create();
    }
    PrintLine(text::kConnectReactorStart);
}

bool CConnectReactor::Retry(bool* tell) {
    CLockGuard guard(*m_pLock);
    *tell = false;
    if (!m_bWanted || m_bStarted) {
        return true;
    }
    m_bStarted = m_pReactor->Create();
    // m_bRefusalTold makes *tell true at most once, however many retries fail.
    if (!m_bStarted && !m_bRefusalTold) {
        m_bRefusalTold = true;
        *tell = true;
    }
    return m_bStarted;
}

} // namespace varno_nkt
