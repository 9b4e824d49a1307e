// The market-data facade object: forwards every operation to its one engine and eleven of the
// engine's callbacks to the application.
#pragma once

#include "KorvFtdcMduserApi.h"
#include "korvuserapi/FacadeRelease.h"
#include "korvuserapi/KorvFtdcUserApi.h"

#include <atomic>

namespace korv_mduser {

// How the facade makes its engine; tests put a fake here.
struct TMduserEngineHooks {
    CKorvFtdcUserApi* (*pfnCreateEngine)(const char* pszFlowPath, const char* pszName);
};
TMduserEngineHooks& MduserEngineHooks();

} // namespace korv_mduser

class CFtdcMduserApiImpl final : public CKorvFtdcMduserApi, public CKorvFtdcUserSpi {
public:
    explicit CFtdcMduserApiImpl(const char* pszFlowPath);
    CFtdcMduserApiImpl(const CFtdcMduserApiImpl&) = delete;
    CFtdcMduserApiImpl& operator=(const CFtdcMduserApiImpl&) = delete;

    void Release() override;
    void Init() override;
    int Join() override;
    const char* GetTradingDay() override;
    void RegisterFront(char* pszFrontAddress) override;
    void RegisterNameServer(char* pszNsAddress) override;
    void RegisterSpi(CKorvFtdcMduserSpi* pSpi) override;
    void SubscribeMarketDataTopic(int nTopicID, int nResumeType) override;
    void SetHeartbeatTimeout(unsigned int timeout) override;
    int ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) override;
    int ReqUserLogout(CFTDKorvReqUserLogoutField* pReqUserLogout, int nRequestID) override;
    int ReqSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData, int nRequestID) override;
    int ReqUnSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData, int nRequestID) override;
    int SubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) override;
    int UnSubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) override;

    // The engine callbacks that reach the application; the other 64 keep their empty bodies.
    void OnFrontConnected() override;
    void OnFrontDisconnected(int nReason) override;
    void OnHeartBeatWarning(int nTimeLapse) override;
    void OnPackageStart(int nTopicID, int nSequenceNo) override;
    void OnPackageEnd(int nTopicID, int nSequenceNo) override;
    void OnRspError(CFTDKorvRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
    void OnRspUserLogin(CFTDKorvRspUserLoginField* pRspUserLogin, CFTDKorvRspInfoField* pRspInfo,
                        int nRequestID, bool bIsLast) override;
    void OnRspUserLogout(CFTDKorvRspUserLogoutField* pRspUserLogout,
                         CFTDKorvRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
    void OnRspSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                            CFTDKorvRspInfoField* pRspInfo, int nRequestID, bool bIsLast) override;
    void OnRspUnSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                              CFTDKorvRspInfoField* pRspInfo, int nRequestID,
                              bool bIsLast) override;
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField* pDepthMarketData) override;

private:
    // Never destroyed: from its Release on the object is a shell that refuses every call.
    ~CFtdcMduserApiImpl() = default;

    // Counted, so that Release frees the engine only once no call is inside it.
    CFacadeRelease::TCall Engine() { return m_release.Through(m_pUserApi); }

    // Read before a call is counted, followed only by one that reaches the engine.
    CKorvFtdcUserApi* m_pUserApi = nullptr;
    CFacadeRelease m_release;
    // Set on the application's thread, read on the reactor thread.
    std::atomic<CKorvFtdcMduserSpi*> m_pSpi{nullptr};
};
