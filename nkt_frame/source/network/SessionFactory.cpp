/*
 * Implements the session factory. Fronts go to a connecter manager, which runs attempts on the
 * connect reactor and posts results back here. HandleEvent sends accepted channels, connect
 * results, pass ends, start and stop to their handlers on the factory's own reactor thread.
 * OnChannelCreated turns a channel into a session through CreateSession, registers it with the
 * reactor and records it in the session map. The reconnect timer starts the next pass; it is armed
 * when a pass ends or when the connect thread is refused.
 */
#include "network/SessionFactory.h"

#include "event/ConnectReactor.h"
#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/PrintedTexts.h"
#include "event/Reactor.h"
#include "network/Channel.h"
#include "network/ConnecterManager.h"
#include "network/ServerBase.h"

#include <new>

namespace varno_nkt {

namespace {

// Copies the map into a vector. Callers walk that vector while they disconnect and delete
// sessions, not the map itself.
std::vector<CSession*> SessionsOf(const CSessionMap& map) {
    std::vector<CSession*> sessions;
    map.ForEach([&sessions](unsigned long, CSession* session) { sessions.push_back(session); });
    return sessions;
}

} // namespace

CSessionFactory::CSessionFactory(CReactor* reactor, int maxSessions,
                                 CConnectReactor* connectReactor)
    : CEventHandler(reactor), m_pFrontManager(nullptr), m_nMaxSession(maxSessions),
      m_bRandomStart(true), m_bReconnect(true), m_bAccept(true),
      m_pConnectReactor(connectReactor != nullptr ? connectReactor
                                                  : CConnectReactor::GetInstance()),
      m_mapSession(kHashBucketCount) {
    m_pFrontManager = new CConnecterManager(m_pConnectReactor, this);
}

CSessionFactory::~CSessionFactory() {
    // Reconnecting is turned off and the timer killed first, so no new attempt starts while the
    // sessions are torn down.
    m_bReconnect = false;
    KillTimer(RECONNECT_TIMER);
    std::vector<CSession*> sessions = SessionsOf(m_mapSession);
    for (CSession* session : sessions) {
        // Reason 0 makes each session write its queued output before it closes.
        session->Disconnect(kDisconnectRequested);
    }
    for (CServerBase* listener : m_listeners) {
        delete listener;
    }
    m_listeners.clear();
    m_pFrontManager->Release();
    m_pFrontManager = nullptr;
    // Their end events go with them, so no callback comes for these.
    for (CSession* session : sessions) {
        delete session;
    }
    m_mapSession.Clear();
}

void CSessionFactory::Start() {
    m_pConnectReactor->Start();
    // The pass itself belongs on this factory's thread, whoever calls Start.
    PostEvent(MSG_CONNECT_START, 0, nullptr);
}

void CSessionFactory::Stop() { SendEvent(MSG_FACTORY_STOP, 0, nullptr); }

void CSessionFactory::DoStop() {
    m_bReconnect = false;
    KillTimer(RECONNECT_TIMER);
    for (CSession* session : SessionsOf(m_mapSession)) {
        session->Disconnect(kDisconnectRequested);
    }
}

void CSessionFactory::RegisterFront(const char* location, int id) {
    m_pFrontManager->AddServiceName(new TServiceEntry(location, id));
}

void CSessionFactory::OnTimer(int timerId) {
    if (timerId != RECONNECT_TIMER) {
        return;
    }
    // Killed at once, so each arming fires only once. The paths that need another try arm it
    // again: ConnectThreadRuns, or the pass-ended event.
    KillTimer(RECONNECT_TIMER);
    // Nothing starts when the session limit is reached, reconnecting is off, a pass is still
    // running or the connect thread is refused. In the last case ConnectThreadRuns has already
    // armed the timer again.
    if (GetSessionCount() >= m_nMaxSession || !m_bReconnect || m_pFrontManager->IsConnecting() ||
        !ConnectThreadRuns()) {
        return;
    }
    // Rotates where the pass starts, so repeated passes do not always try the same front first.
    if (m_bRandomStart) {
        m_pFrontManager->RotateRandom();
    }
    m_pFrontManager->Reset();
    m_pFrontManager->ConnectNext();
}

bool CSessionFactory::ConnectThreadRuns() {
    bool tell = false;
    // Retry sets tell only when the refusal should be reported, so OnConnectThreadRefused runs
    // once and not on every tick.
    if (m_pConnectReactor->Retry(&tell)) {
        return true;
    }
    if (tell) {
        OnConnectThreadRefused();
    }
    SetTimer(RECONNECT_TIMER, RECONNECT_INTERVAL_MS);
    return false;
}

int CSessionFactory::HandleEvent(int event, uint32_t parameter, void* pointer) {
    switch (event) {
    case MSG_CHANNEL_ACCEPTED: {
        CChannel* channel = static_cast<CChannel*>(pointer);
        // The check is count <= limit. With a limit of 2 and two sessions held, one more accepted
        // channel still becomes a session. Otherwise the channel is closed and freed here.
        if (GetSessionCount() <= m_nMaxSession && m_bAccept) {
            OnChannelCreated(channel, static_cast<int>(parameter));
        } else if (channel != nullptr) {
            channel->Disconnect();
            delete channel;
        }
        return 0;
    }
    case MSG_CONNECT_RESULT:
        HandleConnectResult(static_cast<int>(parameter), static_cast<CChannel*>(pointer));
        return 0;
    case MSG_CONNECT_PASS_ENDED:
        SetTimer(RECONNECT_TIMER, RECONNECT_INTERVAL_MS);
        return 0;
    case MSG_CONNECT_START:
        OnTimer(RECONNECT_TIMER);
        return 0;
    case MSG_CONNECT_DELIVER: {
        CConnecterManager* manager = static_cast<CConnecterManager*>(pointer);
        int id = 0;
        CChannel* channel = nullptr;
        // The manager holds the result. A false return means there is nothing to deliver.
        if (manager->TakeResult(&id, &channel)) {
            // Through the virtual entry, so that a derived factory sees the result as 0x41902.
            HandleEvent(MSG_CONNECT_RESULT, static_cast<uint32_t>(id), channel);
        }
        return 0;
    }
    case MSG_FACTORY_STOP:
        DoStop();
        return 0;
    default:
        return 0;
    }
}

void CSessionFactory::HandleConnectResult(int id, CChannel* channel) {
    if (channel != nullptr) {
        m_pFrontManager->SetChannel(channel);
        OnChannelCreated(channel, id);
    }
    // After each result, the next front is tried while there is room and reconnecting is on.
    // Otherwise the manager's pass is reset.
    if (GetSessionCount() < m_nMaxSession && m_bReconnect) {
        m_pFrontManager->ConnectNext();
    } else {
        m_pFrontManager->Reset();
    }
}

void CSessionFactory::OnChannelCreated(CChannel* channel, int id) {
    // While the reactor stops, no session is built and the channel is closed at once.
    if (GetReactor()->IsStopping()) {
        DropChannel(channel);
        return;
    }
    // The handle lets CreateSession pass ownership through CChannelHandOver. What is left in the
    // handle afterwards shows whether a session took the channel.
    std::unique_ptr<CChannel> handOver(channel);
    CSession* session = nullptr;
    try {
        session = CreateSession(handOver, id);
    } catch (const std::bad_alloc&) {
        // Memory ran out on the reactor thread: this session fails, the reactor goes on.
        NKT_RUNTIME_ERROR(text::kSessionSetUpFailed);
    }
    if (session == nullptr) {
        // The channel is still in the handle, so no session took it. It is closed here and its
        // front entry cleared.
        if (handOver != nullptr) {
            DropChannel(handOver.release());
        } else {
            // A session was built on it and freed it as it went: only its front is freed.
            m_pFrontManager->ClearFreedChannel(channel);
        }
        return;
    }
    // The session owns the channel, whether it took it from the handle or was given it outright.
    static_cast<void>(handOver.release());
    try {
        // The session is already built and owns its channel, so a failure past this point must end
        // it through Disconnect, not by deleting it.
        GetReactor()->RegisterIO(session);
        session->SetCallback(this);
        OnSessionConnected(session);
    } catch (const std::bad_alloc&) {
        NKT_RUNTIME_ERROR(text::kSessionSetUpFailed);
        // Half set up: it ends as a failed session does, through its disconnect event, so that
        // the owner hears of it once and the front is tried again.
        session->SetCallback(this);
        session->Disconnect(MSG_CHANNEL_READ_ERROR);
    }
}

void CSessionFactory::DropChannel(CChannel* channel) {
    // The front entry is cleared first, so the manager no longer points at the channel once it is
    // deleted.
    m_pFrontManager->ClearChannel(channel);
    channel->Disconnect();
    delete channel;
}

void CSessionFactory::OnSessionConnected(CSession* session) {
    CEventMonitor::Instance().Report(LOG_INFO, "Connect", "Session 0x%08x Connected, IP=%s",
                                     session->GetSessionID(), session->GetChannel()->GetRemoteName());
    // The key is the session id, which is how FindSession and the disconnect callback reach this
    // entry.
    m_mapSession.Insert(session->GetSessionID(), session);
}

void CSessionFactory::OnSessionDisconnected(CSession* session, int reason) {
    CEventMonitor::Instance().Report(LOG_INFO, "Connect",
                                     "Session 0x%08x Disconnected, reason = [0x%08x], IP=%s",
                                     session->GetSessionID(), static_cast<unsigned int>(reason),
                                     session->GetChannel()->GetRemoteName());
    // The session still holds its channel during this callback, because the session is deleted
    // only after the callback returns. That lets the front manager match the lost channel.
    m_mapSession.Erase(session->GetSessionID());
    m_pFrontManager->OnChannelLost(session->GetChannel());
}

// Warnings are ignored unless a derived factory overrides this.
void CSessionFactory::OnSessionWarning(CSession*, int, int) {}

} // namespace varno_nkt
