// The engine's method interface: the facades hold their engines through it, and every
// application call that reaches a front goes through one of its operations.
#pragma once

#include "KorvFtdcRecords.h"
#include "korvuserapi/KorvFtdcUserSpi.h"

#include <cstdint>

class CKorvFtdcUserApi {
public:
    // A new engine on a reactor of its own; it ends through Release, never through delete.
    static CKorvFtdcUserApi* CreateFtdcUserApi(const char* pszFlowPath, const char* pszUserApiName);

    virtual void Release() = 0;
    virtual void Init(int nCreatePipe) = 0;
    virtual int Join() = 0;
    virtual const char* GetTradingDay() = 0;
    virtual void RegisterFront(char* pszFrontAddress) = 0;
    virtual void RegisterQryFront(char* pszFrontAddress) = 0;
    virtual void RegisterNameServer(char* pszNsAddress) = 0;
    virtual void RegisterSpi(CKorvFtdcUserSpi* pSpi) = 0;
    virtual void SubscribeTopic(int nTopicID, int nResumeType) = 0;
    virtual void SubscribePrivateTopic(int nResumeType) = 0;
    virtual void SubscribePublicTopic(int nResumeType) = 0;
    virtual void SubscribeUserTopic(int nResumeType) = 0;
    virtual void SubscribeForQuoteTopic(int nResumeType) = 0;
    virtual int SubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) = 0;
    virtual int UnSubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) = 0;
    virtual void SetHeartbeatTimeout(unsigned int timeout) = 0;
    virtual int OpenRequestLog(const char* pszReqLogFileName) = 0;
    virtual int OpenResponseLog(const char* pszRspLogFileName) = 0;
    virtual int ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
    virtual int ReqQueryUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
    virtual int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField* pCheckUserInfo,
                                        CFTDKorvDSProxyUserCertInField* pUserCertIn,
                                        CFTDKorvDSProxyUserCertOutField* pUserCertOut,
                                        int nRequestID) = 0;

#define KORV_REQUEST(Name, Record, Tid, Topic, Logged) \
    virtual int Name(Record* pRecord, int nRequestID) = 0;
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST

    virtual int ReqDSUserCertification(CFTDKorvDSUserInfoField* pDSUserInfo, int nRequestID) = 0;
    virtual int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField* pDSProxySubmitData,
                                     int nRequestID) = 0;
    virtual int ReqDSOfflineInfo(CFTDKorvDSOfflineInfoField* pDSOfflineInfo, int nRequestID) = 0;

    // Release of several engines against one time budget, ended by pfnFree(pFreeArg), which
    // releases the engines and what holds them. From the first step on none of them starts a
    // callback or takes a request (they return -1); what their dialog flows hold still reaches a
    // front that reads, for RELEASE_BUDGET_MS at most in all; then their threads are stopped and
    // joined and pfnFree runs. Called on the thread of one of them (from a callback) it returns
    // after the first step, and the rest runs on a thread of its own once the callback returned.
    enum { RELEASE_BUDGET_MS = 3000 };
    static void ReleaseTogether(CKorvFtdcUserApi* const engines[], int count,
                                void (*pfnFree)(void*), void* pFreeArg);
    // Whether the caller runs on the thread on which one of these engines calls back.
    static bool OnCallbackThread(CKorvFtdcUserApi* const engines[], int count);

protected:
    ~CKorvFtdcUserApi() = default;

    // The steps of ReleaseTogether; an engine without a thread of its own keeps these.
    virtual void BeginRelease() {}
    // One step of handing the front what the flows hold: true while a session is still there.
    virtual bool ReleaseFlushStep() { return false; }
    virtual void StopThreads() {}
    // The id of the thread on which the engine calls back, 0 while it has none.
    virtual uint32_t CallbackThreadId() const { return 0; }

private:
    // The steps after the first, on a thread that is none of the engines'.
    static void StopTogether(CKorvFtdcUserApi* const engines[], int count);
};
