// The engine's method interface: the facades hold their engines through it, and every
// application call that reaches a front goes through one of its operations.
#pragma once

#include "KorvFtdcRecords.h"
#include "korvuserapi/KorvFtdcUserSpi.h"

#include <cstdint>
#include <memory>

class CReleaseWake;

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

protected:
    ~CKorvFtdcUserApi() = default;

    // The steps of a Release, which CFacadeRelease takes in turn; an engine without a thread of
    // its own keeps these. None of them waits: the first may run on the engine's own thread,
    // within a callback. What the others wait for wakes the finish when it happens, through the
    // facade's own wake, which the facade hands over before it starts the engine.
    virtual void WakeOnReleaseEvents(const std::shared_ptr<CReleaseWake>&) {}
    virtual void BeginRelease() {}
    // Asks once that the front be handed what the dialog flows hold; FlushPending holds until
    // that is done or the loop has ended.
    virtual void AskFlush() {}
    virtual bool FlushPending() const { return false; }
    // Asks the engine's threads to stop: false when the request found no room and must be made
    // again.
    virtual bool AskStop() { return true; }
    // True once the engine's threads have ended, and then they are joined.
    virtual bool ThreadsEnded() { return true; }

private:
    friend class CFacadeRelease;
};
