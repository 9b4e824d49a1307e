#include "network/ConnecterManager.h"

#include "event/ConnectReactor.h"
#include "event/EventMonitor.h"
#include "event/Fault.h"
#include "event/Mutex.h"
#include "event/PrintedTexts.h"
#include "event/Reactor.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/SessionFactory.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace varno_nkt {

namespace {

// Bounds what a name server that lists ever new failing fronts can make the manager remember,
// well above the fronts a name server lists in turn.
constexpr size_t kToldLimit = 1024;

void CloseChannel(CChannel* channel) {
    if (channel != nullptr) {
        channel->Disconnect();
        delete channel;
    }
}

} // namespace

CConnecterManager::CConnecterManager(CConnectReactor* connectReactor, CSessionFactory* factory)
    : CEventHandler(connectReactor->GetReactor()), m_pConnectReactor(connectReactor),
      m_nCurrent(-1), m_told(std::make_shared<CToldFailures>(kToldLimit)), m_pFactory(factory),
      m_bReleased(false), m_bPending(false), m_pending{0, nullptr} {}

CConnecterManager::~CConnecterManager() {
    delete m_pAttempt;
    for (TServiceEntry* entry : m_entries) {
        delete entry;
    }
}

void CConnecterManager::AddServiceName(TServiceEntry* entry) {
    std::unique_ptr<TServiceEntry> owned(entry);
    std::lock_guard<std::mutex> guard(m_entriesLock);
    m_entries.push_back(entry);
    static_cast<void>(owned.release());
}

void CConnecterManager::Clear() {
    auto* taken = new std::vector<TServiceEntry*>;
    {
        std::lock_guard<std::mutex> guard(m_entriesLock);
        taken->swap(m_entries);
    }
    FreeEntriesLater(taken);
    m_nCurrent = -1;
}

int CConnecterManager::GetCount() const {
    std::lock_guard<std::mutex> guard(m_entriesLock);
    return static_cast<int>(m_entries.size());
}

TServiceEntry* CConnecterManager::GetEntry(int index) const {
    std::lock_guard<std::mutex> guard(m_entriesLock);
    return m_entries[static_cast<size_t>(index)];
}

int CConnecterManager::ConnectNext() {
    TServiceEntry* next = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_entriesLock);
        const int count = static_cast<int>(m_entries.size());
        m_nCurrent++;
        while (m_nCurrent < count &&
               m_entries[static_cast<size_t>(m_nCurrent)]->channel != nullptr) {
            m_nCurrent++;
        }
        if (m_nCurrent < count) {
            next = m_entries[static_cast<size_t>(m_nCurrent)];
        }
    }
    if (next != nullptr) {
        PostEvent(MSG_CONNECT_ENTRY, 0, next);
        return m_nCurrent;
    }
    m_nCurrent = -1;
    if (m_pFactory != nullptr) {
        m_pFactory->SendEvent(MSG_CONNECT_PASS_ENDED, 0, this);
    }
    return m_nCurrent;
}

void CConnecterManager::ConnectAll(bool random) {
    if (random) {
        RotateRandom();
    }
    m_nCurrent = -1;
    ConnectNext();
}

void CConnecterManager::Rotate(int steps) {
    if (steps > 0) {
        std::lock_guard<std::mutex> guard(m_entriesLock);
        RotateLocked(static_cast<size_t>(steps));
    }
}

void CConnecterManager::RotateLocked(size_t steps) {
    if (m_entries.empty()) {
        return;
    }
    size_t shift = steps % m_entries.size();
    std::rotate(m_entries.rbegin(), m_entries.rbegin() + static_cast<std::ptrdiff_t>(shift),
                m_entries.rend());
}

void CConnecterManager::RotateRandom() {
    std::lock_guard<std::mutex> guard(m_entriesLock);
    if (!m_entries.empty()) {
        RotateLocked(static_cast<size_t>(m_random.Next()) % m_entries.size());
    }
}

void CConnecterManager::SeedRandom(uint64_t seed) {
    std::lock_guard<std::mutex> guard(m_entriesLock);
    m_random.Seed(seed);
}

void CConnecterManager::SetChannel(CChannel* channel) {
    std::lock_guard<std::mutex> guard(m_entriesLock);
    if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_entries.size())) {
        m_entries[static_cast<size_t>(m_nCurrent)]->channel = channel;
    }
}

bool CConnecterManager::ClearChannel(CChannel* channel) {
    TServiceEntry* holder = nullptr;
    if (channel != nullptr) {
        std::lock_guard<std::mutex> guard(m_entriesLock);
        for (TServiceEntry* entry : m_entries) {
            if (entry->channel == channel) {
                holder = entry;
                break;
            }
        }
    }
    if (holder != nullptr) {
        TellEnd(holder->serviceName, channel);
    }
    return ClearFreedChannel(channel);
}

bool CConnecterManager::ClearFreedChannel(const CChannel* channel) {
    bool found = false;
    std::lock_guard<std::mutex> guard(m_entriesLock);
    for (TServiceEntry* entry : m_entries) {
        if (channel != nullptr && entry->channel == channel) {
            entry->channel = nullptr;
            found = true;
        }
    }
    return found;
}

// A connection that the front ended with a reason of its own is told as a failed attempt would
// be, once; one that ended without lets the place's next failure be told again.
void CConnecterManager::TellEnd(const CServiceName& name, CChannel* channel) {
    try {
        TConnectFailure failure;
        if (channel->GetFailure(&failure)) {
            TellFailure(name, failure);
        } else {
            m_told->Forget(name.GetLocation());
        }
    } catch (const std::bad_alloc&) {
        // Only a line is lost.
    }
}

void CConnecterManager::OnChannelLost(CChannel* channel) {
    ClearChannel(channel);
    if (m_pFactory != nullptr) {
        m_pFactory->PostEvent(MSG_CONNECT_PASS_ENDED, 0, this);
    }
}

int CConnecterManager::HandleEvent(int event, uint32_t, void* pointer) {
    switch (event) {
    case MSG_CONNECT_ENTRY:
        TryEntry(static_cast<TServiceEntry*>(pointer));
        return 0;
    case MSG_FREE_ENTRIES:
        FreeEntries(static_cast<std::vector<TServiceEntry*>*>(pointer));
        return 0;
    case MSG_MANAGER_DELETE:
        delete this;
        return 0;
    default:
        return 0;
    }
}

// On the connect thread: the attempt begins and the thread goes on; its end hands the result over.
void CConnecterManager::TryEntry(TServiceEntry* entry) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bReleased) {
            return;
        }
    }
    // The factory asks for the next attempt only once it has taken the last result.
    if (m_pAttempt != nullptr) {
        return;
    }
    try {
        m_pAttempt = new CAttemptHandler(m_pConnectReactor, this, entry->serviceName, entry->id);
    } catch (const std::bad_alloc&) {
        NKT_RUNTIME_ERROR(text::kConnectAttemptFailed);
        Deliver(entry->id, nullptr);
        return;
    }
    m_pAttempt->Start();
}

void CConnecterManager::OnAttemptEnded(CAttemptHandler* handler) {
    std::unique_ptr<CAttemptHandler> ended(handler);
    m_pAttempt = nullptr;
    const CServiceName& name = handler->GetName();
    CChannel* channel = handler->TakeChannel();
    // A connection made is forgotten only once it has ended well: a front may take the
    // connection and end it with a reason at once, on every attempt.
    if (channel == nullptr) {
        try {
            TellFailure(name, handler->GetFailure());
        } catch (const std::bad_alloc&) {
            // Only a line is lost.
        }
    }
    CEventMonitor::Instance().Report(LOG_INFO, "Connect",
                                     channel != nullptr ? "Connect to %s:%d" : "Connect to %s:%d Error",
                                     name.GetHost(), name.GetPort());
    int id = handler->GetId();
    ended.reset();
    Deliver(id, channel);
}

void CConnecterManager::TellFailure(const CServiceName& name, const TConnectFailure& failure) {
    if (failure.format == nullptr || !m_told->Tell(name.GetLocation(), failure)) {
        return;
    }
    // Both come from outside: the location maybe from a name server, the reason from the peer
    // or the TLS library.
    PrintLine(failure.format, Printable(name.GetLocation()).c_str(),
              Printable(failure.reason).c_str());
}

// Leaves the result for the factory's thread and goes on: that thread may be inside a callback of
// the application for as long as it likes, and this one serves every factory of the process. The
// factory's next attempt waits for the factory, which asks for it once it has taken this result;
// a result the factory never takes is closed when the manager is released.
void CConnecterManager::Deliver(int id, CChannel* channel) {
    std::unique_lock<std::mutex> lock(m_lock);
    // A stopped reactor takes nothing more.
    if (m_bReleased || m_pFactory->GetReactor()->IsStopping()) {
        lock.unlock();
        CloseChannel(channel);
        return;
    }
    m_pending = TResult{id, channel};
    m_bPending = true;
    // Only a full queue makes this wait; the factory cannot go meanwhile: Release takes the lock.
    while (!m_pFactory->PostEvent(MSG_CONNECT_DELIVER, 0, this)) {
        m_released.wait_for(lock, std::chrono::milliseconds(10));
        if (m_bReleased) {
            return;
        }
        if (m_pFactory->GetReactor()->IsStopping()) {
            m_bPending = false;
            lock.unlock();
            CloseChannel(channel);
            return;
        }
    }
}

bool CConnecterManager::TakeResult(int* id, CChannel** channel) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bPending) {
        return false;
    }
    *id = m_pending.id;
    *channel = m_pending.channel;
    m_bPending = false;
    return true;
}

void CConnecterManager::Release() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bReleased = true;
        m_pFactory = nullptr;
        if (m_bPending) {
            CloseChannel(m_pending.channel);
            m_bPending = false;
        }
        m_released.notify_all();
    }
    CLockGuard guard(*m_pConnectReactor->GetLock());
    if (!m_pConnectReactor->IsStarted()) {
        // No connect thread has run, so nothing of this manager can be in use there.
        delete this;
        return;
    }
    if (!PostEvent(MSG_MANAGER_DELETE, 0, nullptr)) {
        // A queued attempt may still read the manager, so it is left to the process.
        CEventMonitor::Instance().Report(LOG_ERROR, "Connect", "connecter manager left behind");
    }
}

void CConnecterManager::FreeEntriesLater(std::vector<TServiceEntry*>* entries) {
    if (entries->empty()) {
        delete entries;
        return;
    }
    CLockGuard guard(*m_pConnectReactor->GetLock());
    if (!m_pConnectReactor->IsStarted()) {
        FreeEntries(entries);
        return;
    }
    if (!PostEvent(MSG_FREE_ENTRIES, 0, entries)) {
        CEventMonitor::Instance().Report(LOG_ERROR, "Connect", "connect entries left behind");
    }
}

void CConnecterManager::FreeEntries(std::vector<TServiceEntry*>* entries) {
    for (TServiceEntry* entry : *entries) {
        delete entry;
    }
    delete entries;
}

} // namespace varno_nkt
