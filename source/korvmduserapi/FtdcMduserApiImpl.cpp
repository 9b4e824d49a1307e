// The market-data facade: its factory and the forwarding both ways.
#include "korvmduserapi/FtdcMduserApiImpl.h"

#include "korvmduserapi/MduserApiTexts.h"
#include "korvuserapi/CallGuard.h"
#include "platform/KeptForLife.h"
#include "platform/OsThread.h"

#include <cstdlib>

namespace text = korv_mduser::text;

namespace {

// One value per Init, shared by the facades of this library.
std::atomic<int> g_nStartCounter{39600};

} // namespace

// A function-local static, so the hooks exist from first use. A test can replace pfnCreateEngine
// before the first facade is built; by default engines come from the engine factory.
korv_mduser::TMduserEngineHooks& korv_mduser::MduserEngineHooks() {
    static TMduserEngineHooks hooks = {&CKorvFtdcUserApi::CreateFtdcUserApi};
    return hooks;
}

// An exception derived from std::exception that leaves the constructor is reported through
// NKT_RUNTIME_ERROR and becomes nullptr; any other kind is not caught here.
CKorvFtdcMduserApi* CKorvFtdcMduserApi::CreateFtdcMduserApi(const char* pszFlowPath) {
    try {
        return new CFtdcMduserApiImpl(pszFlowPath);
    } catch (const std::exception&) {
        NKT_RUNTIME_ERROR(korv_text::kApiNotCreated);
        return nullptr;
    }
}

// The numbers are parsed from the shared texts: "2" gives 2 and "05" gives 5, so the caller gets 2
// and 5 with the banner.
const char* CKorvFtdcMduserApi::GetVersion(int& nMajorVersion, int& nMinorVersion) {
    nMajorVersion = std::atoi(text::kVersionMajor);
    nMinorVersion = std::atoi(text::kVersionMinor);
    return text::kVersionBanner;
}

// The engine is made outside the try, so a throw from creation leaves nothing to release. A throw
// from RegisterSpi or Adopt releases the engine and rethrows to the factory.
CFtdcMduserApiImpl::CFtdcMduserApiImpl(const char* pszFlowPath) {
    m_pUserApi = korv_mduser::MduserEngineHooks().pfnCreateEngine(pszFlowPath, text::kEngineName);
    try {
        m_pUserApi->RegisterSpi(this);
        // Reachable for good, as the shell that the application may still call.
        m_release.Adopt({m_pUserApi}, [this] { varno_nkt::KeepForLife(this); });
    } catch (...) {
        // Never started, so its Release ends it at once.
        m_pUserApi->Release();
        throw;
    }
}

// Every step of the release runs inside KorvGuarded, the same guard that wraps the other calls
// into the engine.
void CFtdcMduserApiImpl::Release() {
    // The engine stays alive, refusing, until its thread is gone.
    KorvGuarded([this] { m_release.Release(); });
}

// The first Init in the process passes 39601 and the next one 39602. This holds even if the second
// Init belongs to another market-data facade, because the counter is shared.
void CFtdcMduserApiImpl::Init() {
    // Counted as a start: no step of a Release judges the engine while it is being started.
    const CFacadeRelease::TCall starting = m_release.Starting();
    // Once Release has begun, the call does not reach the engine and Init does nothing. The
    // starting call stays counted until Init returns, which covers the engine's whole start.
    if (starting.ReachesEngines()) {
        KorvGuarded([this] { m_pUserApi->Init(++g_nStartCounter); });
    }
}
// Join goes through m_release with the engine. The 1 is what the caller gets when the guard yields
// no result from the inner call.
int CFtdcMduserApiImpl::Join() {
    return KorvGuarded(1, [this] { return m_release.Join(m_pUserApi); });
}
const char* CFtdcMduserApiImpl::GetTradingDay() {
    // From the start of Release an empty text that outlives the engine.
    return KorvGuarded<const char*>("", [this] { return Engine()->GetTradingDay(); });
}
// Engine() returns a temporary TCall that lives to the end of the full expression. The engine call
// therefore finishes while it is still counted, and Release cannot free the engine beneath it.
void CFtdcMduserApiImpl::RegisterFront(char* pszFrontAddress) {
    KorvGuarded([&] { Engine()->RegisterFront(pszFrontAddress); });
}
void CFtdcMduserApiImpl::RegisterNameServer(char* pszNsAddress) {
    KorvGuarded([&] { Engine()->RegisterNameServer(pszNsAddress); });
}
// This goes through neither the guard nor the engine. The release store pairs with the acquire
// load in KORV_MD_FORWARD, so a reactor thread that sees the pointer also sees the object's setup;
// storing null stops forwarding.
void CFtdcMduserApiImpl::RegisterSpi(CKorvFtdcMduserSpi* pSpi) {
    m_pSpi.store(pSpi, std::memory_order_release);
}
// The market-data topic maps onto the engine's general SubscribeTopic.
void CFtdcMduserApiImpl::SubscribeMarketDataTopic(int nTopicID, int nResumeType) {
    KorvGuarded([&] { Engine()->SubscribeTopic(nTopicID, nResumeType); });
}
void CFtdcMduserApiImpl::SetHeartbeatTimeout(unsigned int timeout) {
    KorvGuarded([&] { Engine()->SetHeartbeatTimeout(timeout); });
}
// Every request here gives -1 when the guard does not return the engine's result.
int CFtdcMduserApiImpl::ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) {
    return KorvGuarded(-1, [&] { return Engine()->ReqUserLogin(pReqUserLogin, nRequestID); });
}
int CFtdcMduserApiImpl::ReqUserLogout(CFTDKorvReqUserLogoutField* pReqUserLogout,
                                      int nRequestID) {
    return KorvGuarded(-1, [&] { return Engine()->ReqUserLogout(pReqUserLogout, nRequestID); });
}
int CFtdcMduserApiImpl::ReqSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                                         int nRequestID) {
    return KorvGuarded(-1, [&] { return Engine()->ReqSubMarketData(pSubMarketData, nRequestID); });
}
int CFtdcMduserApiImpl::ReqUnSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                                           int nRequestID) {
    return KorvGuarded(-1, [&] { return Engine()->ReqUnSubMarketData(pSubMarketData, nRequestID); });
}
// The array and count pass through unchanged; nothing here checks nCount or the entries.
int CFtdcMduserApiImpl::SubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) {
    return KorvGuarded(-1,
                       [&] { return Engine()->SubMarketData(ppInstrumentID, nCount, nRequestID); });
}
int CFtdcMduserApiImpl::UnSubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) {
    return KorvGuarded(-1,
                       [&] { return Engine()->UnSubMarketData(ppInstrumentID, nCount, nRequestID); });
}

// Each callback reaches the application only while one is registered and Release has not
// returned to it. A callback that forked returns, in the child, on a copy of the library's
// thread: the child ends there, before anything of the parent's is touched.
#define KORV_MD_FORWARD(Call)                                                      \
    if (m_release.IsSilent()) {                                                    \
        return;                                                                    \
    }                                                                              \
    if (CKorvFtdcMduserSpi* pSpi = m_pSpi.load(std::memory_order_acquire)) {      \
        pSpi->Call;                                                                \
        varno_nkt::COsThread::EndIfInOtherProcess();                               \
    }

// Each callback expands the forwarding macro, whose return leaves the callback at once when
// Release has silenced the facade.
void CFtdcMduserApiImpl::OnFrontConnected() { KORV_MD_FORWARD(OnFrontConnected()) }
void CFtdcMduserApiImpl::OnFrontDisconnected(int nReason) {
    KORV_MD_FORWARD(OnFrontDisconnected(nReason))
}
void CFtdcMduserApiImpl::OnHeartBeatWarning(int nTimeLapse) {
    KORV_MD_FORWARD(OnHeartBeatWarning(nTimeLapse))
}
void CFtdcMduserApiImpl::OnPackageStart(int nTopicID, int nSequenceNo) {
    KORV_MD_FORWARD(OnPackageStart(nTopicID, nSequenceNo))
}
void CFtdcMduserApiImpl::OnPackageEnd(int nTopicID, int nSequenceNo) {
    KORV_MD_FORWARD(OnPackageEnd(nTopicID, nSequenceNo))
}
void CFtdcMduserApiImpl::OnRspError(CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                                    bool bIsLast) {
    KORV_MD_FORWARD(OnRspError(pRspInfo, nRequestID, bIsLast))
}
void CFtdcMduserApiImpl::OnRspUserLogin(CFTDKorvRspUserLoginField* pRspUserLogin,
                                        CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                                        bool bIsLast) {
    KORV_MD_FORWARD(OnRspUserLogin(pRspUserLogin, pRspInfo, nRequestID, bIsLast))
}
void CFtdcMduserApiImpl::OnRspUserLogout(CFTDKorvRspUserLogoutField* pRspUserLogout,
                                         CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                                         bool bIsLast) {
    KORV_MD_FORWARD(OnRspUserLogout(pRspUserLogout, pRspInfo, nRequestID, bIsLast))
}
void CFtdcMduserApiImpl::OnRspSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                                            CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                                            bool bIsLast) {
    KORV_MD_FORWARD(OnRspSubMarketData(pSubMarketData, pRspInfo, nRequestID, bIsLast))
}
void CFtdcMduserApiImpl::OnRspUnSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                                              CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                                              bool bIsLast) {
    KORV_MD_FORWARD(OnRspUnSubMarketData(pSubMarketData, pRspInfo, nRequestID, bIsLast))
}
void CFtdcMduserApiImpl::OnRtnDepthMarketData(CFTDKorvDepthMarketDataField* pDepthMarketData) {
    // Market data takes the same path as every other callback: it is checked for silence first,
    // then for a registered application object, then for a fork.
    KORV_MD_FORWARD(OnRtnDepthMarketData(pDepthMarketData))
}
