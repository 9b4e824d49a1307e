// The trading facade object: routes every operation to its trading or query engine, forwards
// both engines' callbacks to the application and logs the query engine in after the trading login.
#pragma once

#include "KorvFtdcTraderApi.h"
#include "korvtraderapi/TraderRows.h"
#include "korvuserapi/CallGuard.h"
#include "korvuserapi/FacadeRelease.h"
#include "korvuserapi/KorvFtdcUserApi.h"
#include "platform/OsThread.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace korv_trader {

// How the facade makes its engines, has them tell a failing place once for both, and hands the
// query limits over; tests put fakes here, and may hold Init between the two starts.
struct TTraderEngineHooks {
    CKorvFtdcUserApi* (*pfnCreateEngine)(const char* pszFlowPath, const char* pszName);
    void (*pfnSetFlowControl)(CKorvFtdcUserApi* pEngine, int nTopic, int nPerSecond, int nWindow);
    void (*pfnShareToldFailures)(CKorvFtdcUserApi* pFrom, CKorvFtdcUserApi* pTo);
    // Between the starts of the two engines in Init, when set.
    void (*pfnBetweenStarts)();
};
TTraderEngineHooks& TraderEngineHooks();

} // namespace korv_trader

class CFtdcTraderApiImpl final : public CKorvFtdcTraderApi, public CKorvFtdcUserSpi {
public:
    explicit CFtdcTraderApiImpl(const char* pszFlowPath);
    CFtdcTraderApiImpl(const CFtdcTraderApiImpl&) = delete;
    CFtdcTraderApiImpl& operator=(const CFtdcTraderApiImpl&) = delete;

    void Release() override;
    void Init() override;
    int Join() override;
    const char* GetTradingDay() override;
    void RegisterFront(char* pszFrontAddress) override;
    void RegisterQryFront(char* pszFrontAddress) override;
    void RegisterNameServer(char* pszNsAddress) override;
    void RegisterSpi(CKorvFtdcTraderSpi* pSpi) override;
    void SubscribePrivateTopic(int nResumeType) override;
    void SubscribePublicTopic(int nResumeType) override;
    void SubscribeUserTopic(int nResumeType) override;
    void SubscribeForQuote(int nResumeType) override;
    void SetHeartbeatTimeout(unsigned int timeout) override;
    int OpenRequestLog(const char* pszReqLogFileName) override;
    int OpenResponseLog(const char* pszRspLogFileName) override;
    int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField* pCheckUserInfo,
                                CFTDKorvDSProxyUserCertInField* pUserCertIn,
                                CFTDKorvDSProxyUserCertOutField* pUserCertOut,
                                int nRequestID) override;
    int ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) override;
    int ReqDSUserCertification(CFTDKorvDSUserInfoField* pDSUserInfo, int nRequestID) override;
    int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField* pDSProxySubmitData,
                             int nRequestID) override;

    // Queries go to the query engine, every other request to the trading engine.
#define KORV_REQUEST(Name, Record, Tid, Topic, Logged)                \
    KORV_TRADER_ROW(Name, int Name(Record* pRecord, int nRequestID) override { \
        return KorvGuarded(-1, [&] {                                  \
            return EngineOfTopic(Topic)->Name(pRecord, nRequestID);   \
        });                                                           \
    })
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST

    // Reachable through the facade object only, not through the exported interface.
    virtual int ReqDumpMemDb(CFTDKorvReqDumpMemDbField* pReqDumpMemDb, int nRequestID);

    // Callbacks of both engines.
    void OnFrontConnected() override;
    void OnQryFrontConnected() override;
    void OnFrontDisconnected(int nReason) override;
    void OnQryFrontDisconnected(int nReason) override;
    void OnHeartBeatWarning(int nTimeLapse) override;
    void OnPackageStart(int nTopicID, int nSequenceNo) override;
    void OnPackageEnd(int nTopicID, int nSequenceNo) override;
    void OnRspUserLogin(CFTDKorvRspUserLoginField* pRspUserLogin, CFTDKorvRspInfoField* pRspInfo,
                        int nRequestID, bool bIsLast) override;
    void OnRspUserLogout(CFTDKorvRspUserLogoutField* pRspUserLogout,
                         CFTDKorvRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;

    // The rest are handed on unchanged.
#define KORV_TRADER_OWN_OnRspUserLogin ~, 1
#define KORV_TRADER_OWN_OnRspUserLogout ~, 1
#define KORV_TRADER_FORWARDED_ROW(Name, ...) \
    KORV_TRADER_ROW(Name, KORV_ROW_UNLESS(KORV_TRADER_OWN_, Name, __VA_ARGS__))
#define KORV_FORWARD(Name, Params, Args) \
    KORV_TRADER_ROW(Name, void Name Params override { \
        ToApp([&](CKorvFtdcTraderSpi* pSpi) { pSpi->Name Args; });                          \
    })
#define KORV_SPI_RSP(Name, Record, Tid)                                                     \
    KORV_TRADER_FORWARDED_ROW(Name, KORV_FORWARD(Name,                                      \
        (Record* pRecord, CFTDKorvRspInfoField* pRspInfo, int nRequestID, bool bIsLast),    \
        (pRecord, pRspInfo, nRequestID, bIsLast)))
#define KORV_SPI_RTN(Name, Record, Tid) \
    KORV_TRADER_FORWARDED_ROW(Name, KORV_FORWARD(Name, (Record* pRecord), (pRecord)))
#define KORV_SPI_ERRRTN(Name, Record, Tid)                          \
    KORV_TRADER_FORWARDED_ROW(Name, KORV_FORWARD(Name,              \
        (Record* pRecord, CFTDKorvRspInfoField* pRspInfo), (pRecord, pRspInfo)))
#define KORV_SPI_INFO(Name, Tid)                                                 \
    KORV_TRADER_FORWARDED_ROW(Name, KORV_FORWARD(Name,                           \
        (CFTDKorvRspInfoField* pRspInfo, int nRequestID, bool bIsLast),          \
        (pRspInfo, nRequestID, bIsLast)))
#include "korvuserapi/UserSpiCallbacks.def"
#undef KORV_SPI_RSP
#undef KORV_SPI_RTN
#undef KORV_SPI_ERRRTN
#undef KORV_SPI_INFO
#undef KORV_FORWARD
#undef KORV_TRADER_FORWARDED_ROW

private:
    // Never destroyed: from its Release on the object is a shell that refuses every call.
    ~CFtdcTraderApiImpl() = default;

    // What the query login needs, shared by both reactor threads and the application's thread;
    // freed, the password wiped, with the engines.
    struct TLoginState {
        std::mutex mutex;
        bool bQryFrontConnected = false;
        bool bLoginSucceeded = false;
        char savedUserID[sizeof(CFTDKorvReqUserLoginField::UserID)] = {};
        char savedPassword[sizeof(CFTDKorvReqUserLoginField::Password)] = {};
        ~TLoginState();
    };

    // Counted, so that Release frees no engine while a call is inside it.
    CFacadeRelease::TCall EngineOfTopic(int nTopic) {
        return m_release.Through(nTopic == 4 ? m_pQueryApi : m_pTraderApi);
    }
    CFacadeRelease::TCall Trader() { return m_release.Through(m_pTraderApi); }
    CFacadeRelease::TCall Query() { return m_release.Through(m_pQueryApi); }
    // Calls the application's callback object, when one is registered and Release has not
    // returned to it. A callback that forked returns, in the child, on a copy of the library's
    // thread: the child ends there, before anything of the parent's is touched.
    template <class Call>
    void ToApp(Call call) {
        if (m_release.IsSilent()) {
            return;
        }
        if (CKorvFtdcTraderSpi* pSpi = m_pSpi.load(std::memory_order_acquire)) {
            call(pSpi);
            varno_nkt::COsThread::EndIfInOtherProcess();
        }
    }
    // Builds the query login under the state lock when both events have happened; true when
    // there is one to send, in request.
    bool TakeQueryLogin(CFTDKorvReqUserLoginField& request);
    void SendQueryLogin(CFTDKorvReqUserLoginField& request);

    // Read before a call is counted, followed only by one that reaches the engines.
    CKorvFtdcUserApi* m_pTraderApi = nullptr;
    CKorvFtdcUserApi* m_pQueryApi = nullptr;
    // Set on the application's thread, read on both reactor threads.
    std::atomic<CKorvFtdcTraderSpi*> m_pSpi{nullptr};
    // Counts the calls into the engines and ends them; from the start of Release on the facade
    // starts no query login of its own.
    CFacadeRelease m_release;
    // Touched by callbacks and by calls that reach the engines only.
    std::unique_ptr<TLoginState> m_pLogin;
};
