// The engine's session factory: front passes as its base makes them, and between them, after a
// failed pass or a lost session, a pass over the name servers whose reply replaces the fronts.
#pragma once

#include "korvuserapi/NsSessionCallback.h"
#include "network/SessionFactory.h"

namespace varno_nkt {

class CNsSession;

class CNsSessionFactory : public CSessionFactory, public CNsSessionCallback {
public:
    // The engine builds it with at most one session and turns the random front start off. Both
    // lists are tried on the connect reactor given, the process's own when none is.
    CNsSessionFactory(CReactor* reactor, int maxSessions, CConnectReactor* connectReactor = nullptr);
    ~CNsSessionFactory() override;

    // From any thread; after Init it counts from the next pass over the name servers.
    void RegisterNameServer(const char* location);

    void OnTimer(int timerId) override;
    int HandleEvent(int event, uint32_t parameter, void* pointer) override;
    int OnNsResponse(CPackage* package, CNsSession* session) override;
    void OnNsSessionClosed(CNsSession* session, int reason) override;

    CConnecterManager* GetNsManager() const { return m_pNsManager; }
    CNsSession* GetNsSession() const { return m_pNsSession; }
    bool IsNsMode() const { return m_bNsMode; }

protected:
    void HandleNsConnectResult(CChannel* channel);
    void HandlePassEnded(void* manager);
    // Registers every address of the reply, in order, as a front with id 0.
    void TakeFrontList(const char* reply, int length);

    CConnecterManager* m_pNsManager;
    CNsSession* m_pNsSession;
    bool m_bNsMode;
};

} // namespace varno_nkt
