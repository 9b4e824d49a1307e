// Keeps an owner connected: tries its fronts one at a time on the shared connect thread, turns
// each connected channel into a session through CreateSession, and tries again 5000 ms after an
// attempt failed or a session ended.
#pragma once

#include "event/EventHandler.h"
#include "flow/HashMap.h"
#include "network/Session.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace varno_nkt {

class CConnectReactor;
class CConnecterManager;
class CServerBase;

using CSessionMap = CHashMap<unsigned long, CSession*, HashInt>;

class CSessionFactory : public CEventHandler, public CSessionCallback {
public:
    enum { RECONNECT_TIMER = 1, RECONNECT_INTERVAL_MS = 5000 };

    // Attempts run on the process's connect reactor unless another is given (tests give one whose
    // thread never runs, so that nothing they stage is ever really connected).
    CSessionFactory(CReactor* reactor, int maxSessions, CConnectReactor* connectReactor = nullptr);
    // Runs on the factory's reactor thread or after that thread has stopped. Sessions still held
    // are deleted without their disconnect callback; an attempt still running on the connect
    // thread is left to finish there and its channel is closed.
    ~CSessionFactory() override;

    void OnTimer(int timerId) override;
    int HandleEvent(int event, uint32_t parameter, void* pointer) override;

    // Starts the connect thread unless it runs; the first attempt follows on this factory's reactor
    // thread.
    virtual void Start();
    // The session of a new channel, or null when none is made. The channel comes in an owning
    // handle, to be given to the session's constructor, which takes it out once the session frees
    // it; whatever is still in the handle when this returns null or throws, the factory closes.
    virtual CSession* CreateSession(std::unique_ptr<CChannel>& channel, int id) = 0;
    virtual void OnChannelCreated(CChannel* channel, int id);
    // The system refused the connect thread, which every attempt needs; once until it runs.
    virtual void OnConnectThreadRefused() {}

    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int event, int parameter) override;

    // No more attempts; every session is asked to disconnect (reason 0). Runs on the factory's
    // reactor thread, whichever thread calls it.
    void Stop();
    // From any thread; once the factory runs, the front is tried from the next attempt on.
    void RegisterFront(const char* location, int id);
    void SetRandomStart(bool randomStart) { m_bRandomStart = randomStart; }
    // Takes the server; its owner posts 0x41901 with every channel it accepts.
    void AddListener(CServerBase* listener) { m_listeners.push_back(listener); }

    CSession* FindSession(unsigned long sessionId) const { return m_mapSession.Find(sessionId); }
    int GetSessionCount() const { return m_mapSession.GetCount(); }
    CConnecterManager* GetFrontManager() const { return m_pFrontManager; }
    CConnectReactor* GetConnectReactor() const { return m_pConnectReactor; }

protected:
    // Closes a channel that will not become a session and frees the entry that holds it.
    void DropChannel(CChannel* channel);
    // Whether the connect thread runs for the attempt that begins; when the system still refuses
    // it, the attempt waits for the next turn of the reconnect timer.
    bool ConnectThreadRuns();
    void HandleConnectResult(int id, CChannel* channel);
    void DoStop();

    std::vector<CServerBase*> m_listeners;
    CConnecterManager* m_pFrontManager;
    int32_t m_nMaxSession;
    bool m_bRandomStart;
    bool m_bReconnect;
    bool m_bAccept;
    CConnectReactor* m_pConnectReactor;
    CSessionMap m_mapSession;
};

} // namespace varno_nkt
