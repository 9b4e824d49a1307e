#include "event/ConnectReactor.h"

#include "event/Mutex.h"
#include "event/PrintedTexts.h"
#include "event/SelectReactor.h"

namespace varno_nkt {

// Never destroyed: the connect thread may outlive static destruction.
CConnectReactor* CConnectReactor::GetInstance() {
    static CConnectReactor* instance = new CConnectReactor();
    return instance;
}

CConnectReactor::CConnectReactor()
    : m_pReactor(new CSelectReactor(false)), m_pLock(new CMutex()), m_bStarted(false) {}

CConnectReactor::~CConnectReactor() {
    if (m_bStarted) {
        m_pReactor->Stop(0);
        m_pReactor->Join();
    }
    delete m_pReactor;
    delete m_pLock;
}

void CConnectReactor::Start() {
    CLockGuard guard(*m_pLock);
    if (!m_bStarted) {
        m_pReactor->SetName("con");
        m_bStarted = m_pReactor->Create();
    }
    PrintLine(text::kConnectReactorStart);
}

} // namespace varno_nkt
