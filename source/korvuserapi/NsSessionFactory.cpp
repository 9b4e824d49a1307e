/*
 * Alternates between front passes, which the base factory runs, and name-server passes, which its
 * own connecter manager runs; m_bNsMode flips at each pass end. A name-server connect result makes
 * at most one CNsSession. Its reply clears the front list and registers the addresses it carries,
 * and then the session is dropped. A session that closes without a reply frees its entry the same
 * way. In name-server mode the reconnect timer starts the next name-server pass, but only when no
 * session or connect is under way.
 */
#include "korvuserapi/NsSessionFactory.h"

#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "flow/Package.h"
#include "korvuserapi/NsSession.h"
#include "network/Channel.h"
#include "network/ConnecterManager.h"

#include <string>

namespace varno_nkt {

namespace {

// A CRLF pair yields an empty address between the two, which TakeFrontList skips.
bool IsDelimiter(char c) {
    return c == '\r' || c == '\n' || c == '\0';
}

void CloseChannel(CChannel* channel) {
    channel->Disconnect();
    delete channel;
}

} // namespace

CNsSessionFactory::CNsSessionFactory(CReactor* reactor, int maxSessions,
                                     CConnectReactor* connectReactor)
    : CSessionFactory(reactor, maxSessions, connectReactor), m_pNsManager(nullptr), m_pNsSession(nullptr),
      m_bNsMode(false) {
    // The name-server manager connects on the same connect reactor as the fronts and reports to
    // this factory.
    m_pNsManager = new CConnecterManager(GetConnectReactor(), this);
}

CNsSessionFactory::~CNsSessionFactory() {
    // Killed first so that no pass starts while the factory is torn down.
    KillTimer(RECONNECT_TIMER);
    if (m_pNsSession != nullptr) {
        // Its end event goes with it, so no callback comes for it.
        m_pNsSession->SetNsCallback(nullptr);
        m_pNsSession->Disconnect(kDisconnectRequested);
        delete m_pNsSession;
        m_pNsSession = nullptr;
    }
    m_pNsManager->Release();
    m_pNsManager = nullptr;
}

void CNsSessionFactory::RegisterNameServer(const char* location) {
    m_pNsManager->AddServiceName(new TServiceEntry(location, 0));
}

void CNsSessionFactory::OnTimer(int timerId) {
    // Other timers, and the reconnect timer in front mode, go to the base.
    if (timerId != RECONNECT_TIMER || !m_bNsMode) {
        CSessionFactory::OnTimer(timerId);
        return;
    }
    KillTimer(RECONNECT_TIMER);
    // No new pass while reconnecting is off, a session is held, a connect is in flight or the
    // connect thread is not running.
    if (!m_bReconnect || m_pNsSession != nullptr || m_pNsManager->IsConnecting() ||
        !ConnectThreadRuns()) {
        return;
    }
    m_pNsManager->ConnectAll(true);
}

int CNsSessionFactory::HandleEvent(int event, uint32_t parameter, void* pointer) {
    switch (event) {
    case MSG_CONNECT_DELIVER:
        // Only deliveries from the name-server manager are handled here; the rest fall through to
        // the base.
        if (pointer == m_pNsManager) {
            int id = 0;
            CChannel* channel = nullptr;
            if (m_pNsManager->TakeResult(&id, &channel)) {
                HandleNsConnectResult(channel);
            }
            return 0;
        }
        break;
    case MSG_CONNECT_RESULT:
        if (m_bNsMode) {
            HandleNsConnectResult(static_cast<CChannel*>(pointer));
            return 0;
        }
        break;
    case MSG_CONNECT_PASS_ENDED:
        HandlePassEnded(pointer);
        return 0;
    case MSG_FACTORY_STOP:
        CSessionFactory::HandleEvent(event, parameter, pointer);
        // The base stops the front side first; the name-server session is ended after it.
        if (m_pNsSession != nullptr) {
            m_pNsSession->Disconnect(kDisconnectRequested);
        }
        return 0;
    default:
        break;
    }
    return CSessionFactory::HandleEvent(event, parameter, pointer);
}

// The end of a pass of the other kind than the mode expects is stale (the pass it would end has
// been handled already) and is dropped; an end without its manager counts for the current mode.
void CNsSessionFactory::HandlePassEnded(void* manager) {
    bool fromNs = manager == m_pNsManager;
    bool fromFronts = manager == m_pFrontManager;
    if ((fromNs && !m_bNsMode) || (fromFronts && m_bNsMode)) {
        return;
    }
    // A name-server pass ended: m_bNsMode is cleared first, so the OnTimer call goes to the base's
    // reconnect path.
    if (m_bNsMode) {
        m_bNsMode = false;
        OnTimer(RECONNECT_TIMER);
        return;
    }
    // A front pass ended: the next pass is a name-server one, and the base still sees the end
    // event.
    m_bNsMode = true;
    CSessionFactory::HandleEvent(MSG_CONNECT_PASS_ENDED, 0, manager);
}

void CNsSessionFactory::HandleNsConnectResult(CChannel* channel) {
    if (channel != nullptr) {
        // A surplus channel, or one arriving while reconnecting is off or the reactor is stopping,
        // is closed and the pass reset.
        if (m_pNsSession != nullptr || !m_bReconnect || GetReactor()->IsStopping()) {
            CloseChannel(channel);
            m_pNsManager->Reset();
            return;
        }
        m_pNsManager->SetChannel(channel);
        CNsSession* session = new CNsSession(GetReactor(), channel);
        GetReactor()->RegisterIO(session);
        m_pNsSession = session;
        session->SetNsCallback(this);
        CEventMonitor::Instance().Report(LOG_INFO, "Connect",
                                         "NameServer Session 0x%08x Connected, IP=%s",
                                         session->GetSessionID(), channel->GetRemoteName());
    }
    // A null channel is a failed connect, so the next server is tried; once a session exists or
    // reconnecting is off, the pass is reset instead.
    if (m_pNsSession != nullptr || !m_bReconnect) {
        m_pNsManager->Reset();
    } else {
        m_pNsManager->ConnectNext();
    }
}

void CNsSessionFactory::TakeFrontList(const char* reply, int length) {
    std::string address;
    // Runs one past the end. For "a\r\nb\0" it registers a and then b, and it stops at the first
    // zero even when bytes follow.
    for (int i = 0; i <= length; i++) {
        // The end of the window ends an address as its zero would.
        char c = i < length ? reply[i] : '\0';
        if (!IsDelimiter(c)) {
            address.push_back(c);
            continue;
        }
        if (!address.empty()) {
            RegisterFront(address.c_str(), 0);
            address.clear();
        }
        if (c == '\0') {
            return;
        }
    }
}

int CNsSessionFactory::OnNsResponse(CPackage* package, CNsSession* session) {
    // The reply replaces the fronts rather than adding to them; a reply with no addresses leaves
    // none.
    m_pFrontManager->Clear();
    TakeFrontList(package->Address(), package->Length());
    CEventMonitor::Instance().Report(LOG_INFO, "Connect", "NameServer reply, %d fronts",
                                     m_pFrontManager->GetCount());
    // Cleared before Disconnect, so OnNsSessionClosed does not follow for this session.
    session->SetNsCallback(nullptr);
    if (session == m_pNsSession) {
        m_pNsSession = nullptr;
    }
    m_pNsManager->OnChannelLost(session->GetChannel());
    session->Disconnect(kDisconnectRequested);
    // Negative stops reading, as the callback's contract has it.
    return -1;
}

void CNsSessionFactory::OnNsSessionClosed(CNsSession* session, int reason) {
    CEventMonitor::Instance().Report(
        LOG_INFO, "Connect", "NameServer Session 0x%08x closed without reply, reason = [0x%08x]",
        session->GetSessionID(), static_cast<unsigned int>(reason));
    // Only a closed session that is the current one frees the manager's entry; any other is just
    // logged.
    if (session != m_pNsSession) {
        return;
    }
    m_pNsSession = nullptr;
    // As after a reply: the entry is free again and the front pass follows.
    m_pNsManager->OnChannelLost(session->GetChannel());
}

} // namespace varno_nkt
