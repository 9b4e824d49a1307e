// The trading facade: its factory, the routing of its operations and the chained query login.
#include "korvtraderapi/FtdcTraderApiImpl.h"

#include "event/PrintedTexts.h"
#include "korvtraderapi/TraderApiTexts.h"
#include "korvuserapi/CallGuard.h"
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/UserApiTexts.h"
#include "network/ConnecterManager.h"
#include "platform/KeptForLife.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

using varno_nkt::PrintLine;
namespace text = korv_trader::text;

namespace {

// Each Init takes two values, one per engine; facades of one process share the counter.
std::atomic<int> g_nStartCounter{39900};

// Copies a text member without reading past either width; the rest of the target is zeroed.
template <size_t N, size_t M> void CopyText(char (&target)[N], const char (&source)[M]) {
    static_assert(N >= M, "target narrower than source");
    const size_t length = strnlen(source, M);
    std::memcpy(target, source, length);
    std::memset(target + length, 0, N - length);
}

void SetEngineFlowControl(CKorvFtdcUserApi* pEngine, int nTopic, int nPerSecond, int nWindow) {
    // Every engine comes from the engine factory, whose engines all derive from the base.
    static_cast<CFtdcUserApiImplBase*>(pEngine)->SetFlowControl(nTopic, nPerSecond, nWindow);
}

// The two engines try their fronts on one connect thread; a place they share is told once.
void ShareEngineToldFailures(CKorvFtdcUserApi* pFrom, CKorvFtdcUserApi* pTo) {
    static_cast<CFtdcUserApiImplBase*>(pTo)->GetFrontManager()->ShareToldFailures(
        *static_cast<CFtdcUserApiImplBase*>(pFrom)->GetFrontManager());
}

} // namespace

korv_trader::TTraderEngineHooks& korv_trader::TraderEngineHooks() {
    static TTraderEngineHooks hooks = {&CKorvFtdcUserApi::CreateFtdcUserApi, &SetEngineFlowControl,
                                       &ShareEngineToldFailures, nullptr};
    return hooks;
}

CKorvFtdcTraderApi* CKorvFtdcTraderApi::CreateFtdcTraderApi(const char* pszFlowPath) {
    try {
        return new CFtdcTraderApiImpl(pszFlowPath);
    } catch (const std::exception&) {
        NKT_RUNTIME_ERROR(korv_text::kApiNotCreated);
        return nullptr;
    }
}

const char* CKorvFtdcTraderApi::GetVersion(int& nMajorVersion, int& nMinorVersion) {
    nMajorVersion = std::atoi(text::kVersionMajor);
    nMinorVersion = std::atoi(text::kVersionMinor);
    return text::kVersionBanner;
}

CFtdcTraderApiImpl::CFtdcTraderApiImpl(const char* pszFlowPath)
    : m_pLogin(std::make_unique<TLoginState>()) {
    const korv_trader::TTraderEngineHooks& hooks = korv_trader::TraderEngineHooks();
    m_pTraderApi = hooks.pfnCreateEngine(pszFlowPath, text::kTraderEngineName);
    try {
        m_pTraderApi->RegisterSpi(this);
        m_pQueryApi = hooks.pfnCreateEngine(pszFlowPath, korv_text::kQryApiName);
        m_pQueryApi->RegisterSpi(this);
        hooks.pfnShareToldFailures(m_pTraderApi, m_pQueryApi);
        m_release.Adopt({m_pTraderApi, m_pQueryApi}, [this] {
            m_pLogin.reset();
            // Reachable for good, as the shell that the application may still call.
            varno_nkt::KeepForLife(this);
        });
    } catch (...) {
        // Never started, so their Release ends them at once.
        if (m_pQueryApi != nullptr) {
            m_pQueryApi->Release();
        }
        m_pTraderApi->Release();
        throw;
    }
}

CFtdcTraderApiImpl::TLoginState::~TLoginState() {
    OPENSSL_cleanse(savedPassword, sizeof(savedPassword));
}

void CFtdcTraderApiImpl::Release() {
    // Both engines against one budget; they stay alive, refusing, until their threads are gone.
    KorvGuarded([this] { m_release.Release(); });
}

void CFtdcTraderApiImpl::Init() {
    // One call for both starts: a Release that a callback of the first engine makes meanwhile
    // judges neither before the second has started.
    const CFacadeRelease::TCall starting = m_release.Starting();
    if (!starting.ReachesEngines()) {
        return;
    }
    KorvGuarded([this] {
        m_pTraderApi->Init(++g_nStartCounter);
        if (const auto between = korv_trader::TraderEngineHooks().pfnBetweenStarts) {
            between();
        }
        m_pQueryApi->Init(++g_nStartCounter);
    });
}

int CFtdcTraderApiImpl::Join() {
    return KorvGuarded(1, [this] { return m_release.Join(m_pTraderApi); });
}
const char* CFtdcTraderApiImpl::GetTradingDay() {
    // From the start of Release an empty text that outlives the engines.
    return KorvGuarded<const char*>("", [this] { return Trader()->GetTradingDay(); });
}
void CFtdcTraderApiImpl::RegisterFront(char* pszFrontAddress) {
    KorvGuarded([&] { Trader()->RegisterFront(pszFrontAddress); });
}
void CFtdcTraderApiImpl::RegisterQryFront(char* pszFrontAddress) {
    KorvGuarded([&] { Query()->RegisterFront(pszFrontAddress); });
}
void CFtdcTraderApiImpl::RegisterNameServer(char* pszNsAddress) {
    KorvGuarded([&] { Trader()->RegisterNameServer(pszNsAddress); });
}
void CFtdcTraderApiImpl::RegisterSpi(CKorvFtdcTraderSpi* pSpi) {
    m_pSpi.store(pSpi, std::memory_order_release);
}
void CFtdcTraderApiImpl::SubscribePrivateTopic(int nResumeType) {
    KorvGuarded([&] { Trader()->SubscribePrivateTopic(nResumeType); });
}
void CFtdcTraderApiImpl::SubscribePublicTopic(int nResumeType) {
    KorvGuarded([&] { Trader()->SubscribePublicTopic(nResumeType); });
}
void CFtdcTraderApiImpl::SubscribeUserTopic(int nResumeType) {
    KorvGuarded([&] { Trader()->SubscribeUserTopic(nResumeType); });
}
void CFtdcTraderApiImpl::SubscribeForQuote(int nResumeType) {
    KorvGuarded([&] { Trader()->SubscribeForQuoteTopic(nResumeType); });
}
void CFtdcTraderApiImpl::SetHeartbeatTimeout(unsigned int timeout) {
    KorvGuarded([&] {
        Trader()->SetHeartbeatTimeout(timeout);
        Query()->SetHeartbeatTimeout(timeout);
    });
}
int CFtdcTraderApiImpl::OpenRequestLog(const char* pszReqLogFileName) {
    return KorvGuarded(-1, [&] { return Trader()->OpenRequestLog(pszReqLogFileName); });
}
int CFtdcTraderApiImpl::OpenResponseLog(const char* pszRspLogFileName) {
    return KorvGuarded(-1, [&] { return Trader()->OpenResponseLog(pszRspLogFileName); });
}
int CFtdcTraderApiImpl::RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField* pCheckUserInfo,
                                                CFTDKorvDSProxyUserCertInField* pUserCertIn,
                                                CFTDKorvDSProxyUserCertOutField* pUserCertOut,
                                                int nRequestID) {
    return KorvGuarded(-1, [&] {
        return Trader()->RegisterDSProxyUserCert(pCheckUserInfo, pUserCertIn, pUserCertOut,
                                                 nRequestID);
    });
}

int CFtdcTraderApiImpl::ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) {
    return KorvGuarded(-1, [&] {
        const CFacadeRelease::TCall trader = Trader();
        // Once Release has begun nothing is kept: the login state may be gone.
        if (pReqUserLogin != nullptr && trader.ReachesEngines()) {
            TLoginState& login = *m_pLogin;
            std::lock_guard<std::mutex> lock(login.mutex);
            OPENSSL_cleanse(login.savedPassword, sizeof(login.savedPassword));
            CopyText(login.savedUserID, pReqUserLogin->UserID);
            CopyText(login.savedPassword, pReqUserLogin->Password);
        }
        return trader->ReqUserLogin(pReqUserLogin, nRequestID);
    });
}

int CFtdcTraderApiImpl::ReqDSUserCertification(CFTDKorvDSUserInfoField* pDSUserInfo,
                                               int nRequestID) {
    return KorvGuarded(-1,
                       [&] { return Trader()->ReqDSUserCertification(pDSUserInfo, nRequestID); });
}
int CFtdcTraderApiImpl::ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField* pDSProxySubmitData,
                                             int nRequestID) {
    return KorvGuarded(
        -1, [&] { return Trader()->ReqDSProxySubmitInfo(pDSProxySubmitData, nRequestID); });
}
int CFtdcTraderApiImpl::ReqDumpMemDb(CFTDKorvReqDumpMemDbField* pReqDumpMemDb, int nRequestID) {
    return KorvGuarded(-1, [&] { return Trader()->ReqDumpMemDb(pReqDumpMemDb, nRequestID); });
}

void CFtdcTraderApiImpl::OnFrontConnected() {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->OnFrontConnected(); });
    PrintLine(text::kFrontConnected);
}

void CFtdcTraderApiImpl::OnQryFrontConnected() {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->OnQryFrontConnected(); });
    PrintLine(text::kQryFrontConnected);
    CFTDKorvReqUserLoginField request;
    bool bSend;
    {
        std::lock_guard<std::mutex> lock(m_pLogin->mutex);
        m_pLogin->bQryFrontConnected = true;
        bSend = TakeQueryLogin(request);
    }
    if (bSend) {
        SendQueryLogin(request);
    }
}

void CFtdcTraderApiImpl::OnFrontDisconnected(int nReason) {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->OnFrontDisconnected(nReason); });
    std::lock_guard<std::mutex> lock(m_pLogin->mutex);
    m_pLogin->bLoginSucceeded = false;
}

void CFtdcTraderApiImpl::OnQryFrontDisconnected(int nReason) {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->OnQryFrontDisconnected(nReason); });
    PrintLine(text::kQryFrontDisconnected, nReason);
    std::lock_guard<std::mutex> lock(m_pLogin->mutex);
    m_pLogin->bQryFrontConnected = false;
}

void CFtdcTraderApiImpl::OnHeartBeatWarning(int nTimeLapse) {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->OnHeartBeatWarning(nTimeLapse); });
}
void CFtdcTraderApiImpl::OnPackageStart(int nTopicID, int nSequenceNo) {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->OnPackageStart(nTopicID, nSequenceNo); });
}
void CFtdcTraderApiImpl::OnPackageEnd(int nTopicID, int nSequenceNo) {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->OnPackageEnd(nTopicID, nSequenceNo); });
}

void CFtdcTraderApiImpl::OnRspUserLogin(CFTDKorvRspUserLoginField* pRspUserLogin,
                                        CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                                        bool bIsLast) {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) {
        pSpi->OnRspUserLogin(pRspUserLogin, pRspInfo, nRequestID, bIsLast);
    });
    // An answer without response information proves no success.
    const bool bSucceeded = pRspInfo != nullptr && pRspInfo->ErrorID == 0;
    CFTDKorvReqUserLoginField request;
    bool bSend;
    {
        std::lock_guard<std::mutex> lock(m_pLogin->mutex);
        m_pLogin->bLoginSucceeded = bSucceeded;
        bSend = TakeQueryLogin(request);
    }
    if (!bSend) {
        return;
    }
    // Without the login record there are no limits to hand over; the login still follows.
    if (pRspUserLogin != nullptr) {
        korv_trader::TraderEngineHooks().pfnSetFlowControl(
            m_pQueryApi, 4, pRspUserLogin->MaxQueryPerSecond, pRspUserLogin->MaxUnFinishedQuery);
    }
    SendQueryLogin(request);
}

void CFtdcTraderApiImpl::OnRspUserLogout(CFTDKorvRspUserLogoutField* pRspUserLogout,
                                         CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                                         bool bIsLast) {
    ToApp([&](CKorvFtdcTraderSpi* pSpi) {
        pSpi->OnRspUserLogout(pRspUserLogout, pRspInfo, nRequestID, bIsLast);
    });
    std::lock_guard<std::mutex> lock(m_pLogin->mutex);
    m_pLogin->bLoginSucceeded = false;
}

// Called with the state lock held. The decision and the build happen under one lock, so of two
// triggers racing each other only the later one sees both events and sends.
bool CFtdcTraderApiImpl::TakeQueryLogin(CFTDKorvReqUserLoginField& request) {
    const TLoginState& login = *m_pLogin;
    if (!login.bQryFrontConnected || !login.bLoginSucceeded || m_release.IsReleasing()) {
        return false;
    }
    std::memset(static_cast<void*>(&request), 0, sizeof(request));
    CopyText(request.UserID, login.savedUserID);
    CopyText(request.Password, login.savedPassword);
    if (const char* pszTradingDay = m_pTraderApi->GetTradingDay()) {
        const size_t length = strnlen(pszTradingDay, sizeof(request.TradingDay) - 1);
        std::memcpy(request.TradingDay, pszTradingDay, length);
    }
    return true;
}

// Sent outside the state lock, which no engine call is made under.
void CFtdcTraderApiImpl::SendQueryLogin(CFTDKorvReqUserLoginField& request) {
    m_pQueryApi->ReqQueryUserLogin(&request, 1);
    OPENSSL_cleanse(&request, sizeof(request));
}
