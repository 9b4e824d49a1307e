#include "korvuserapi/FtdcUserApiImplBase.h"

#include "DeepSuperviseUserApi.h"
#include "event/Fault.h"
#include "event/PipeEventHandler.h"
#include "event/PrintedTexts.h"
#include "event/Reactor.h"
#include "flow/DateToDays.h"
#include "flow/MFile.h"
#include "ftdfield/FtdData.h"
#include "korvuserapi/FacadeRelease.h"
#include "korvuserapi/FtdcUserDialogFlow.h"
#include "korvuserapi/FtdcUserSubscriber.h"
#include "korvuserapi/Md5.h"
#include "korvuserapi/ResumeFile.h"
#include "korvuserapi/TerminalIdentity.h"
#include "korvuserapi/TopicFlowMap.h"
#include "korvuserapi/UserApiTexts.h"
#include "korvuserapi/UserFlow.h"
#include "korvuserapi/UserFlowTexts.h"
#include "channelprotocol/ChannelProtocol.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "network/Channel.h"
#include "platform/ForkRenewal.h"
#include "platform/OsThread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using varno_nkt::CFTDCPackage;
using varno_nkt::CLockGuard;
using varno_nkt::PrintLine;

namespace {

constexpr uint32_t kTidUserLogin = 0x5010;
constexpr uint32_t kTidQueryUserLogin = 0x5012;
constexpr uint32_t kTidRspUserLogin = 0x5011;
constexpr uint32_t kTidRspQueryUserLogin = 0x5013;
constexpr uint32_t kTidDepthMarketData = 0x50c8;

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Zeroes the member, then copies at most maxChars characters of text (bounded by textSize) and
// terminates after them.
template <size_t N>
void CopyCut(char (&member)[N], const char* text, size_t textSize, size_t maxChars) {
    memset(member, 0, N);
    size_t length = strnlen(text, textSize);
    if (length > maxChars) {
        length = maxChars;
    }
    if (length > N - 1) {
        length = N - 1;
    }
    memcpy(member, text, length);
}

template <size_t N>
void CopyCut(char (&member)[N], const char* text, size_t maxChars) {
    CopyCut(member, text, strlen(text), maxChars);
}

template <size_t N>
bool IsEmpty(const char (&member)[N]) {
    return member[0] == '\0';
}

// Line feeds, carriage returns and blanks at the end of a serial number are no part of it.
void TrimTrailing(char* text) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
}

struct TToldPaths {
    std::mutex mutex;
    std::set<std::string> told;
};

// Never destroyed: an engine may be made while the process ends.
TToldPaths*& ToldPaths() {
    static TToldPaths* paths = new TToldPaths;
    return paths;
}

// A fork child tells anew: a thread of the parent may have held the old record's mutex.
void RenewToldPathsInForkChild() { varno_nkt::ReplaceInForkChild(ToldPaths()); }
[[maybe_unused]] const bool g_toldPathsRenewed = varno_nkt::RenewInForkChild(RenewToldPathsInForkChild);

// The engines of one facade share its flow path, and the folder is the same for all of them: it
// is told about once per path in the process.
bool FirstTellingOf(const std::string& flowPath) {
    TToldPaths& paths = *ToldPaths();
    std::lock_guard<std::mutex> lock(paths.mutex);
    return paths.told.insert(flowPath).second;
}

// The counter and resume files fail one by one, mostly unseen; the folder they go into is told
// about once, when the first engine on the path is made. The folder is named as files are opened.
// read: that engine's resume file was read, so the folder holds what it can give.
void TellUnusableFlowPath(const std::string& flowPath, bool read) {
    std::string folder;
    if (varno_nkt::MapFileName(flowPath.c_str(), &folder)) {
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
        // A working folder that was removed still grants its rights, but takes no new file: a
        // relative path is anchored by the folder's name, which getcwd no longer gives.
        char working[PATH_MAX];
        if (access(folder.c_str(), W_OK | X_OK) == 0 &&
            (folder[0] == '/' || getcwd(working, sizeof working) != nullptr || errno != ENOENT)) {
            return;
        }
    }
    const int reason = errno;
    if (!FirstTellingOf(flowPath)) {
        return;
    }
    char buffer[128];
    PrintLine(read ? varno_nkt::text::kFlowPathReadOnlyLine
                   : varno_nkt::text::kFlowPathUnusableLine,
              varno_nkt::Printable(flowPath).c_str(), strerror_r(reason, buffer, sizeof buffer));
}

} // namespace

CFtdcUserApiImplBase::CFtdcUserApiImplBase(varno_nkt::CReactor* reactor, const char* pszFlowPath,
                                           const char* pszUserApiName, bool marketData)
    : CNsSessionFactoryBase(reactor, 1), m_pSpi(nullptr), m_bCertified(false), m_pDeepSupervise(nullptr),
      m_pDialogFlow(nullptr), m_pQryDialogFlow(nullptr), m_strName(TextOrEmpty(pszUserApiName)),
      m_pPrivateFlow(nullptr), m_pUserFlow(nullptr), m_pPublicFlow(nullptr),
      m_pForQuoteFlow(nullptr), m_pTopicFlowMap(nullptr), m_nCurrentSessionID(0),
      m_strFlowPath(TextOrEmpty(pszFlowPath)), m_nHeartbeatTimeout(DEFAULT_HEARTBEAT_TIMEOUT),
      m_pResumeFile(nullptr), m_bHasSubscriptions(false), m_pPipe(nullptr),
      m_bMarketData(marketData), m_bReleasing(false), m_bStopped(false) {
    SetRandomStart(false);
    memset(m_AppID, 0, sizeof m_AppID);
    try {
        m_reqPackage.ConstructAllocate(REQUEST_BODY_SIZE, REQUEST_HEADER_RESERVE);
        m_pResumeFile = new varno_nkt::CResumeFile(m_strFlowPath.c_str(), m_strName.c_str(),
                                                   korv_text::kResumeFileSuffix);
        TellUnusableFlowPath(m_strFlowPath, m_pResumeFile->Loaded());
        for (uint16_t topic : {uint16_t(1), uint16_t(4)}) {
            auto subscriber = std::make_unique<CFtdcUserSubscriber>(this, nullptr, topic, marketData);
            m_subscribers[topic] = subscriber.get();
            subscriber.release();
        }
        m_pTopicFlowMap = new varno_nkt::CTopicFlowMap(m_strFlowPath.c_str());
        m_pDeepSupervise =
            varno_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
    } catch (...) {
        // No destructor of this class runs for a constructor that throws.
        FreeOwned();
        throw;
    }
}

CFtdcUserApiImplBase::~CFtdcUserApiImplBase() {
    Stop();
    FreeOwned();
}

void CFtdcUserApiImplBase::FreeOwned() {
    for (auto& entry : m_subscribers) {
        delete entry.second;
    }
    m_subscribers.clear();
    CloseDialogFlows();
    delete m_pPrivateFlow;
    delete m_pUserFlow;
    delete m_pPublicFlow;
    delete m_pForQuoteFlow;
    delete m_pTopicFlowMap;
    // The dialog flows that woke it are gone.
    delete m_pPipe;
    varno_deep_supervise::CDeepSuperviseUserApi::ReleaseDeepSuperviseUserApi(m_pDeepSupervise);
    delete m_pResumeFile;
}

void CFtdcUserApiImplBase::Release() {
    if (m_bStopped) {
        Free(this);
        return;
    }
    // An engine released alone takes the facades' road, as a facade of one engine; that road
    // calls this again once the thread is stopped.
    auto* release = new CFacadeRelease;
    release->Adopt({this}, [release] { delete release; });
    release->Release();
}

void CFtdcUserApiImplBase::Free(CFtdcUserApiImplBase* engine) {
    varno_nkt::CReactor* reactor = engine->m_pReactor;
    delete engine;
    delete reactor;
}

void CFtdcUserApiImplBase::WakeOnReleaseEvents(const std::shared_ptr<CReleaseWake>& wake) {
    // Before the flush is asked for: the first look of the Release comes after this. An engine
    // released alone is handed its wake while its loop may be ending.
    std::lock_guard<std::mutex> hold(m_releaseWakeMutex);
    m_releaseWake = wake;
}

void CFtdcUserApiImplBase::WakeRelease() {
    std::shared_ptr<CReleaseWake> wake;
    {
        std::lock_guard<std::mutex> hold(m_releaseWakeMutex);
        wake = m_releaseWake;
    }
    if (wake) {
        wake->Wake();
    }
}

void CFtdcUserApiImplBase::OnLoopEnded(void* engine) {
    static_cast<CFtdcUserApiImplBase*>(engine)->WakeRelease();
}

void CFtdcUserApiImplBase::BeginRelease() {
    // No lock: this may run within a callback while another engine's thread holds its request
    // mutex. Every request that sees no flag yet is counted on its way onto its flow (below).
    m_bReleasing.store(true);
}

void CFtdcUserApiImplBase::AskFlush() {
    // Never started, stopped already, or a loop that memory running out has ended: nothing of
    // it will be written any more.
    if (m_pPipe == nullptr || m_bStopped || m_pReactor->HasEnded()) {
        m_flushState.store(FLUSH_DONE);
        return;
    }
    m_bFlushWanted.store(true);
    if (m_nRequestsOnTheirWay.load() == 0) {
        PostFlushOnce();
    }
}

void CFtdcUserApiImplBase::PostFlushOnce() {
    int idle = FLUSH_IDLE;
    if (!m_flushState.compare_exchange_strong(idle, FLUSH_ASKED)) {
        return;
    }
    // Asked, not awaited: the loop may be inside a callback for as long as the application likes.
    if (!PostEvent(MSG_RELEASE_FLUSH, 0, nullptr)) {
        // A queue without room belongs to a loop that is far behind: the budget would be spent.
        m_flushState.store(FLUSH_DONE);
        WakeRelease();
    }
}

bool CFtdcUserApiImplBase::FlushPending() const {
    return m_flushState.load() != FLUSH_DONE && !m_pReactor->HasEnded();
}

bool CFtdcUserApiImplBase::AskStop() {
    return m_pPipe == nullptr || m_bStopped || m_pReactor->RequestStop(0);
}

bool CFtdcUserApiImplBase::ThreadsEnded() {
    if (m_bStopped) {
        return true;
    }
    if (m_pPipe != nullptr) {
        if (!m_pReactor->HasEnded()) {
            return false;
        }
        // The loop has ended: the join waits only for the thread's last steps.
        std::lock_guard<std::mutex> join(m_joinMutex);
        m_pReactor->Join();
    }
    m_bStopped = true;
    return true;
}

void CFtdcUserApiImplBase::Init(int nCreatePipe) {
    {
        // Two Inits at once start the connection once.
        CLockGuard request(m_reqMutex);
        if (m_bInitCalled) {
            return;
        }
        m_bInitCalled = true;
    }
    try {
        m_pPipe = new varno_nkt::CPipeEventHandler(m_pReactor, nCreatePipe != 0);
    } catch (const std::bad_alloc&) {
        // As a refused thread: requests are refused and Release does not wait for the loop.
        m_pReactor->RefuseStart();
        NKT_RUNTIME_ERROR(korv_text::kEngineThreadNotStarted);
        return;
    }
    m_pReactor->SetName(korv_text::kEngineThreadName);
    // Whoever waits for this engine's Release sleeps until the loop's end wakes it.
    m_pReactor->SetEndNotice(&CFtdcUserApiImplBase::OnLoopEnded, this);
    if (!m_pReactor->Create()) {
        // The loop counts as ended: requests are refused and Release does not wait for it.
        NKT_RUNTIME_ERROR(korv_text::kEngineThreadNotStarted);
        return;
    }
    bool started = false;
    try {
        // A Release from a callback needs the finishing thread.
        started = CFacadeRelease::StartFinisherAndProcessHooks();
        if (started) {
            Start();
        }
    } catch (const std::bad_alloc&) {
        started = false;
    }
    if (!started) {
        // The loop ends at once, as if it had not started.
        m_pReactor->Stop(0);
        m_pReactor->Join();
        NKT_RUNTIME_ERROR(korv_text::kEngineThreadNotStarted);
    }
}

int CFtdcUserApiImplBase::Join() {
    bool joined;
    {
        std::lock_guard<std::mutex> join(m_joinMutex);
        joined = m_pReactor->Join();
    }
    // Nothing of the engine after this point: Release may free it as soon as the lock is free.
    return joined ? 1 : 0;
}

const char* CFtdcUserApiImplBase::GetTradingDay() { return m_pResumeFile->GetTradingDay(); }

void CFtdcUserApiImplBase::SaveResumeIfDue() { m_pResumeFile->SaveIfDue(); }

void CFtdcUserApiImplBase::RegisterFront(char* pszFrontAddress) {
    if (pszFrontAddress != nullptr) {
        varno_nkt::CSessionFactory::RegisterFront(pszFrontAddress, 0);
    }
}

void CFtdcUserApiImplBase::RegisterQryFront(char* pszFrontAddress) {
    RegisterFront(pszFrontAddress);
}

void CFtdcUserApiImplBase::RegisterNameServer(char* pszNsAddress) {
    if (pszNsAddress != nullptr) {
        CNsSessionFactoryBase::RegisterNameServer(pszNsAddress);
    }
}

void CFtdcUserApiImplBase::RegisterSpi(CKorvFtdcUserSpi* pSpi) { m_pSpi = pSpi; }

void CFtdcUserApiImplBase::SetHeartbeatTimeout(unsigned int timeout) {
    m_nHeartbeatTimeout.store(timeout, std::memory_order_relaxed);
}

// --- Subscriptions -------------------------------------------------------------------------

void CFtdcUserApiImplBase::SubscribeNamedTopic(varno_nkt::CUserFlow** member, const char* name,
                                               int topic, int resumeType) {
    // One flow per topic however many threads subscribe it at once; the loop sees the flow only
    // through its subscriber, entered under the subscriber lock.
    CLockGuard request(m_reqMutex);
    if (*member == nullptr) {
        auto* flow = new varno_nkt::CUserFlow();
        flow->Open(name, m_strFlowPath.c_str(), true);
        *member = flow;
    }
    SubscribeTopicImpl(topic, *member, resumeType);
}

void CFtdcUserApiImplBase::SubscribePrivateTopic(int nResumeType) {
    SubscribeNamedTopic(&m_pPrivateFlow, "Private", 2, nResumeType);
}

void CFtdcUserApiImplBase::SubscribePublicTopic(int nResumeType) {
    SubscribeNamedTopic(&m_pPublicFlow, "Public", 3, nResumeType);
}

void CFtdcUserApiImplBase::SubscribeUserTopic(int nResumeType) {
    SubscribeNamedTopic(&m_pUserFlow, "User", 5, nResumeType);
}

void CFtdcUserApiImplBase::SubscribeForQuoteTopic(int nResumeType) {
    SubscribeNamedTopic(&m_pForQuoteFlow, "ForQuote", 6, nResumeType);
}

void CFtdcUserApiImplBase::SubscribeTopic(int nTopicID, int nResumeType) {
    CLockGuard request(m_reqMutex);
    m_pTopicFlowMap->CreateTopicFlow(nTopicID);
    SubscribeTopicImpl(nTopicID, m_pTopicFlowMap->GetTopicFlow(nTopicID), nResumeType);
}

void CFtdcUserApiImplBase::SubscribeTopicImpl(int topic, varno_nkt::CUserFlow* flow,
                                              int resumeType) {
    // Senders read the map under the request mutex, the reactor under the subscriber lock.
    CLockGuard request(m_reqMutex);
    CLockGuard map(m_subscriberMutex);
    m_bHasSubscriptions = true;
    const uint16_t key = static_cast<uint16_t>(topic);
    auto found = m_subscribers.find(key);
    if (found != m_subscribers.end()) {
        found->second->SetResumeType(resumeType);
        return;
    }
    auto* subscriber = new CFtdcUserSubscriber(this, flow, key, m_bMarketData);
    subscriber->SetResumeType(resumeType);
    m_subscribers[key] = subscriber;
    if (flow != nullptr) {
        // A counter file that another process removes or cuts is mended without a package too.
        flow->LookOnLoop(m_pReactor);
    }
}

CFtdcUserSubscriber* CFtdcUserApiImplBase::FindSubscriber(uint16_t topic) const {
    CLockGuard map(m_subscriberMutex);
    auto found = m_subscribers.find(topic);
    return found != m_subscribers.end() ? found->second : nullptr;
}

void CFtdcUserApiImplBase::SetFlowControl(int topic, int perSecond, int window) {
    if (topic < 0 || topic > 0xFFFF) {
        return;
    }
    CFtdcUserSubscriber* subscriber = FindSubscriber(static_cast<uint16_t>(topic));
    if (subscriber == nullptr) {
        return;
    }
    if (perSecond > 0) {
        subscriber->SetPerSecond(perSecond);
    }
    if (window > 0) {
        subscriber->SetWindow(window);
    }
}

// --- Sessions ------------------------------------------------------------------------------

varno_nkt::CSession* CFtdcUserApiImplBase::CreateSession(
    std::unique_ptr<varno_nkt::CChannel>& channel, int) {
    auto* session = new varno_nkt::CFTDCSession(m_pReactor, channel);
    try {
        SetUpSession(session, session->GetChannel());
    } catch (const std::bad_alloc&) {
        // The session owns the channel: both go, and so do flows that no session would send;
        // the factory hears that memory ran out.
        delete session;
        CLockGuard guard(m_reqMutex);
        CloseDialogFlows();
        throw;
    }
    return session;
}

void CFtdcUserApiImplBase::SetUpSession(varno_nkt::CFTDCSession* session,
                                        varno_nkt::CChannel* channel) {
    {
        // Request threads read the flow pointers and the local address under this mutex.
        CLockGuard guard(m_reqMutex);
        CloseDialogFlows();
        m_pDialogFlow = new CFtdcUserDialogFlow();
        m_pDialogFlow->SetAppendListener(m_pPipe);
        m_pQryDialogFlow = new CFtdcUserDialogFlow();
        // Queries wake the reactor as orders do, instead of waiting for its next turn.
        m_pQryDialogFlow->SetAppendListener(m_pPipe);
        m_strLocalAddress = channel->GetLocalName();
    }
    session->Publish(m_pDialogFlow, 1, 0);
    session->Publish(m_pQryDialogFlow, 4, 0);
    {
        CLockGuard map(m_subscriberMutex);
        for (auto& entry : m_subscribers) {
            session->RegisterSubscriber(entry.second);
        }
    }
    session->SetRspHandler(this);
    const unsigned int heartbeat = m_nHeartbeatTimeout.load(std::memory_order_relaxed);
    if (heartbeat != 0) {
        session->SetHeartbeatTimeout(static_cast<int>(heartbeat));
    }
}

void CFtdcUserApiImplBase::OnSessionConnected(varno_nkt::CSession* session) {
    static_cast<varno_nkt::CFTDCSession*>(session)->SetTcpSendNoDelayFlag(
        varno_nkt::CFTDCSession::NO_DELAY_GROUP);
    for (uint16_t topic : {uint16_t(1), uint16_t(4)}) {
        CFtdcUserSubscriber* subscriber = FindSubscriber(topic);
        subscriber->Clear();
        subscriber->SetReceivedCount(0);
        if (subscriber->GetCounterFlow() != nullptr) {
            subscriber->GetCounterFlow()->Truncate(0);
        }
    }
    m_nCurrentSessionID.store(session->GetSessionID(), std::memory_order_relaxed);
    CNsSessionFactoryBase::OnSessionConnected(session);
    if (m_pSpi != nullptr && !IsReleasing()) {
        if (m_strName == korv_text::kQryApiName) {
            m_pSpi->OnQryFrontConnected();
        } else {
            m_pSpi->OnFrontConnected();
        }
    }
}

void CFtdcUserApiImplBase::OnSessionDisconnected(varno_nkt::CSession* session, int reason) {
    {
        // The flows go before the application hears of it: a request made in the callback is
        // refused rather than accepted onto a flow that no session sends. The callback runs
        // after the lock is let go, for a Release or request that it makes on another engine
        // must never wait for a lock held here.
        CLockGuard guard(m_reqMutex);
        CNsSessionFactoryBase::OnSessionDisconnected(session, reason);
        m_nCurrentSessionID.store(0, std::memory_order_relaxed);
        m_strLocalAddress.clear();
        CloseDialogFlows();
    }
    // The end of a session that Release closes is not reported, as when Release deletes it.
    if (m_pSpi != nullptr && !IsReleasing()) {
        if (m_strName == korv_text::kQryApiName) {
            m_pSpi->OnQryFrontDisconnected(reason);
        } else {
            m_pSpi->OnFrontDisconnected(reason);
        }
    }
}

int CFtdcUserApiImplBase::FlushStep() {
    int live = 0;
    m_mapSession.ForEach([&live](unsigned long, varno_nkt::CSession* session) {
        auto* ftdc = static_cast<varno_nkt::CFTDCSession*>(session);
        if (ftdc->IsDisconnecting()) {
            return;   // closed: nothing more goes out, and the stop ends it as well
        }
        ++live;
        // The reactor's own turns publish the flows and write the send cache meanwhile.
        if (ftdc->GetFTDCProtocol()->HasUnsent() ||
            !ftdc->GetChannelProtocol()->IsSendCacheEmpty()) {
            return;
        }
        // All written: the end of the stream follows the last request, and the session stays to
        // read until the front closes, so that no unread answer turns our close into a reset that
        // could cost the front requests it has not read yet. Datagrams have no such end.
        if (ftdc->GetChannel()->ShutdownWrite() < 0) {
            ftdc->Disconnect(varno_nkt::kDisconnectRequested);
        }
    });
    return live > 0 ? 1 : 0;
}

int CFtdcUserApiImplBase::HandleEvent(int event, uint32_t parameter, void* pointer) {
    if (event == MSG_RELEASE_FLUSH) {
        // Nothing reconnects from here on.
        m_bReconnect = false;
        KillTimer(RECONNECT_TIMER);
        CheckFlush();
        return 0;
    }
    return CNsSessionFactoryBase::HandleEvent(event, parameter, pointer);
}

void CFtdcUserApiImplBase::CheckFlush() {
    if (FlushStep() != 0) {
        // The loop's own turns write what is left and read the front's close meanwhile.
        m_flushState.store(FLUSH_PENDING);
        m_flushCheck.engine = this;
        m_pReactor->RunAtTurnEnd(&m_flushCheck);
        return;
    }
    m_flushState.store(FLUSH_DONE);
    WakeRelease();
}

void CFtdcUserApiImplBase::OnSessionWarning(varno_nkt::CSession*, int event, int parameter) {
    if (event == varno_nkt::MSG_XMP_RECV_WARNING && m_pSpi != nullptr && !IsReleasing()) {
        m_pSpi->OnHeartBeatWarning(parameter);
    }
}

// Without it the engine reaches no front; it is tried again at every attempt.
void CFtdcUserApiImplBase::OnConnectThreadRefused() {
    NKT_RUNTIME_ERROR(korv_text::kEngineThreadNotStarted);
}

void CFtdcUserApiImplBase::CloseDialogFlows() {
    delete m_pDialogFlow;
    m_pDialogFlow = nullptr;
    delete m_pQryDialogFlow;
    m_pQryDialogFlow = nullptr;
}

// --- Request road --------------------------------------------------------------------------

int CFtdcUserApiImplBase::RequestToFlow(CFtdcUserDialogFlow* flow, uint16_t topic) {
    // Counted before the flag is read: either the flush is asked after this request is on its
    // flow, or this request sees the flag.
    m_nRequestsOnTheirWay.fetch_add(1);
    struct TOnItsWay {
        CFtdcUserApiImplBase* engine;
        ~TOnItsWay() {
            if (engine->m_nRequestsOnTheirWay.fetch_sub(1) == 1 && engine->m_bFlushWanted.load()) {
                engine->PostFlushOnce();
            }
        }
    } onItsWay{this};
    // Once Release began nothing more is sent: the flush may have ended the stream already. A
    // loop that has ended would never send it.
    if (flow == nullptr || IsReleasing() || m_pReactor->HasEnded()) {
        return -1;
    }
    int admitted = FindSubscriber(topic)->CheckFlowControl();
    if (admitted != 0) {
        return admitted;
    }
    m_reqPackage.MakePackage();
    return flow->Append(m_reqPackage.Address(), m_reqPackage.Length()) >= 0 ? 0 : -1;
}

int CFtdcUserApiImplBase::RequestToDialogFlow() { return RequestToFlow(m_pDialogFlow, 1); }

int CFtdcUserApiImplBase::RequestToQryDialogFlow() { return RequestToFlow(m_pQryDialogFlow, 4); }

bool CFtdcUserApiImplBase::AppendRecord(const varno_nkt::CFieldDescribe& describe,
                                        const void* record) {
    const bool raw = m_reqPackage.IsRawRecord();
    const unsigned size = raw ? describe.GetStructSize() : describe.GetStreamSize();
    char* field = m_reqPackage.AddField(describe.GetFieldID(), static_cast<unsigned short>(size));
    if (field == nullptr) {
        return false;
    }
    describe.StructToStream(record, field, raw);
    return true;
}

void CFtdcUserApiImplBase::AppendDisseminations() {
    CLockGuard map(m_subscriberMutex);
    for (auto& entry : m_subscribers) {
        CFTDKorvDisseminationField position;
        position.SequenceSeries = entry.first;
        switch (entry.second->GetResumeType()) {
        case 0:
            position.SequenceNo = 0;
            break;
        case 2:
            position.SequenceNo = -1;
            break;
        default:
            // 1, and any other value: resume after what was received.
            position.SequenceNo = entry.second->GetReceivedCount();
            break;
        }
        AppendRecord(FtdDescribe<CFTDKorvDisseminationField>(), &position);
    }
}

// --- Logins --------------------------------------------------------------------------------

int CFtdcUserApiImplBase::ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) {
    return Login(pReqUserLogin, nRequestID, false);
}

int CFtdcUserApiImplBase::ReqQueryUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin,
                                            int nRequestID) {
    return Login(pReqUserLogin, nRequestID, true);
}

int CFtdcUserApiImplBase::Login(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID,
                                bool query) {
    // Refused before the terminal information is collected for nothing.
    if (pReqUserLogin == nullptr || IsReleasing()) {
        return -1;
    }
    CLockGuard guard(m_reqMutex);
    if (!query && !m_bMarketData && !ReqDSSubmitLocalSystemInfo(nRequestID)) {
        PrintLine(korv_text::kSubmitLocalInfoFailed);
    }
    m_reqPackage.PreparePackage(query ? kTidQueryUserLogin : kTidUserLogin, 'L');

    CFTDKorvReqUserLoginField login;
    memcpy(&login, pReqUserLogin, sizeof login);
    const CFTDKorvReqUserLoginField& caller = *pReqUserLogin;

    if (m_bHasSubscriptions) {
        CopyCut(login.TradingDay, m_pResumeFile->GetTradingDay(), 8);
        login.DataCenterID = m_pResumeFile->GetDataCenterID();
    }
    CopyCut(login.InterfaceProductInfo, korv_text::kInterfaceProductInfo, 40);
    char protocol[32];
    snprintf(protocol, sizeof protocol, korv_text::kProtocolInfoFormat,
             static_cast<int>(m_reqPackage.GetVersion()));
    CopyCut(login.ProtocolInfo, protocol, 40);

    // The whole member is cleared first: nothing of the clear password may follow the digest.
    const std::string userId(caller.UserID, strnlen(caller.UserID, sizeof caller.UserID));
    std::string password(caller.Password, strnlen(caller.Password, sizeof caller.Password));
    char digest[33] = {0};
    Md5HexString(digest, userId.c_str(), password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    CopyCut(login.Password, digest, 40);

    if (!query) {
        CopyCut(login.UserCustom, caller.UserCustom, sizeof caller.UserCustom, 128);
    }

    char mac[64] = {0};
    GetMacAddress(mac);
    if (mac[0] != '\0' && (query || IsEmpty(caller.MacAddress))) {
        CopyCut(login.MacAddress, mac, 20);
    } else {
        CopyCut(login.MacAddress, caller.MacAddress, sizeof caller.MacAddress, 20);
    }

    char serial[128] = {0};
    GetDiskSerialNumber(serial);
    serial[sizeof serial - 1] = '\0';
    TrimTrailing(serial);
    if (serial[0] != '\0' && (query || IsEmpty(caller.DiskSerialNumber))) {
        CopyCut(login.DiskSerialNumber, serial, 80);
    } else {
        CopyCut(login.DiskSerialNumber, caller.DiskSerialNumber, sizeof caller.DiskSerialNumber, 80);
    }

    if (query || IsEmpty(caller.IPAddress)) {
        CopyCut(login.IPAddress, m_strLocalAddress.c_str(), 20);
    } else {
        CopyCut(login.IPAddress, caller.IPAddress, sizeof caller.IPAddress, 20);
    }

    m_reqPackage.SetRequestID(nRequestID);
    AppendRecord(FtdDescribe<CFTDKorvReqUserLoginField>(), &login);
    AppendDisseminations();
    return query ? RequestToQryDialogFlow() : RequestToDialogFlow();
}

int CFtdcUserApiImplBase::GetMacAddress(char* pszMacAddress) {
    CLockGuard guard(m_reqMutex);
    if (GetCurrentSessionID() == 0 || m_strLocalAddress.empty()) {
        return -1;
    }
    return MacAddressOfLocalAddress(m_strLocalAddress.c_str(), pszMacAddress, 13);
}

int CFtdcUserApiImplBase::GetDiskSerialNumber(char* pszSerialNumber) {
    int length = FirstDiskSerialNumber(pszSerialNumber, 21);
    return length < 0 ? 1 : length;
}

// --- Response road -------------------------------------------------------------------------

int CFtdcUserApiImplBase::HandleResponse(CFTDCPackage* package, varno_nkt::CFTDCSession*) {
    // Read so that the connection closes cleanly, but neither delivered nor recorded.
    if (IsReleasing()) {
        return 0;
    }
    const uint32_t tid = package->GetTransactionId();
    if (tid == kTidRspUserLogin || tid == kTidRspQueryUserLogin) {
        if (!OnLoginResponse(package, tid == kTidRspUserLogin)) {
            return 0;
        }
    } else if (tid == kTidDepthMarketData) {
        DispatchPackage(package, static_cast<int>(package->GetRequestID() & 0xFFFF));
        return 0;
    }
    DispatchPackage(package, package->GetSequenceSeries());
    return 0;
}

bool CFtdcUserApiImplBase::OnLoginResponse(CFTDCPackage* package, bool tradingLogin) {
    CFTDKorvRspUserLoginField login;
    if (package->GetSingleField(&FtdDescribe<CFTDKorvRspUserLoginField>(), &login) == 0) {
        return false;
    }
    CFTDKorvRspInfoField info;
    if (package->GetSingleField(&FtdDescribe<CFTDKorvRspInfoField>(), &info) == 0) {
        return false;
    }
    if (info.ErrorID != 0) {
        return true;
    }
    char tradingDay[9] = {0};
    CopyCut(tradingDay, login.TradingDay, sizeof login.TradingDay, 8);
    m_pResumeFile->SetTradingDay(tradingDay);
    m_pResumeFile->SetDataCenterID(login.DataCenterID);
    m_pResumeFile->Save();
    const uint16_t phase = static_cast<uint16_t>(varno_nkt::DateToDays(tradingDay));
    {
        CLockGuard map(m_subscriberMutex);
        for (auto& entry : m_subscribers) {
            if (!CFtdcUserSubscriber::IsDialogTopic(entry.first)) {
                entry.second->SetCommPhaseNo(phase);
            }
        }
    }
    if (tradingLogin) {
        SetFlowControl(1, login.MaxOrderPerSecond, login.MaxUnFinishedOrder);
    }
    return true;
}

void CFtdcUserApiImplBase::OnDissemination(CFTDCPackage* pPackage) {
    const varno_nkt::CFieldDescribe& describe = FtdDescribe<CFTDKorvDisseminationField>();
    if (pPackage->GetHeader() == nullptr) {
        return;
    }
    varno_nkt::CFieldIterator it(pPackage->Address() + pPackage->GetHeaderLength(),
                                 pPackage->GetTail(), &describe, pPackage->IsRawRecord());
    for (; it.GetCurrent() != nullptr; it.Next()) {
        CFTDKorvDisseminationField position;
        it.Retrieve(&position);
        const uint16_t topic = static_cast<uint16_t>(position.SequenceSeries & 0xFFFF);
        // Dialog topics are numbered afresh in every session and counted by it alone: a notice
        // that moved them ahead would make every later answer a repeat, and the topic would stall.
        if (CFtdcUserSubscriber::IsDialogTopic(topic)) {
            continue;
        }
        CFtdcUserSubscriber* subscriber = FindSubscriber(topic);
        if (subscriber == nullptr) {
            continue;
        }
        subscriber->SetReceivedCount(position.SequenceNo);
        if (subscriber->GetCounterFlow() != nullptr) {
            subscriber->GetCounterFlow()->Truncate(position.SequenceNo);
        }
    }
}

time_t CFtdcUserApiImplBase::ReactorSeconds() const {
    return static_cast<time_t>(m_pReactor->GetClockSeconds());
}
