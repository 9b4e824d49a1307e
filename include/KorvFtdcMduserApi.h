// The market-data library's interface: the facade an application creates and calls, and the
// callback interface through which it receives logins, subscriptions and depth market data.
#pragma once

#include "KorvFtdcRecords.h"

#ifndef KORV_API_EXPORT
#define KORV_API_EXPORT __attribute__((visibility("default")))
#endif

// The application derives from this class and registers its object with RegisterSpi. Every
// callback runs on the library's reactor thread; a record pointer is valid only during the call.
// The default bodies ignore the callback.
class KORV_API_EXPORT CKorvFtdcMduserSpi {
public:
    virtual void OnFrontConnected() {}
    virtual void OnFrontDisconnected(int /*nReason*/) {}
    virtual void OnHeartBeatWarning(int /*nTimeLapse*/) {}
    virtual void OnPackageStart(int /*nTopicID*/, int /*nSequenceNo*/) {}
    virtual void OnPackageEnd(int /*nTopicID*/, int /*nSequenceNo*/) {}
    virtual void OnRspError(CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                            bool /*bIsLast*/) {}
    virtual void OnRspUserLogin(CFTDKorvRspUserLoginField* /*pRspUserLogin*/,
                                CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                bool /*bIsLast*/) {}
    virtual void OnRspUserLogout(CFTDKorvRspUserLogoutField* /*pRspUserLogout*/,
                                 CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                 bool /*bIsLast*/) {}
    virtual void OnRspSubMarketData(CFTDKorvSubMarketDataField* /*pSubMarketData*/,
                                    CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                    bool /*bIsLast*/) {}
    virtual void OnRspUnSubMarketData(CFTDKorvSubMarketDataField* /*pSubMarketData*/,
                                      CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                      bool /*bIsLast*/) {}
    virtual void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField* /*pDepthMarketData*/) {}

protected:
    // The library never deletes the application's object.
    ~CKorvFtdcMduserSpi() = default;
};

// The market-data facade: created with CreateFtdcMduserApi, ended with Release. Requests return
// 0 when queued and -1 without a session; SubMarketData and UnSubMarketData always return 0.
class KORV_API_EXPORT CKorvFtdcMduserApi {
public:
    // pszFlowPath prefixes the names of the counter and resume files.
    static CKorvFtdcMduserApi* CreateFtdcMduserApi(const char* pszFlowPath);
    static const char* GetVersion(int& nMajorVersion, int& nMinorVersion);

    virtual void Release() = 0;
    virtual void Init() = 0;
    virtual int Join() = 0;
    virtual const char* GetTradingDay() = 0;
    virtual void RegisterFront(char* pszFrontAddress) = 0;
    virtual void RegisterNameServer(char* pszNsAddress) = 0;
    virtual void RegisterSpi(CKorvFtdcMduserSpi* pSpi) = 0;
    virtual void SubscribeMarketDataTopic(int nTopicID, int nResumeType) = 0;
    virtual void SetHeartbeatTimeout(unsigned int timeout) = 0;
    virtual int ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
    virtual int ReqUserLogout(CFTDKorvReqUserLogoutField* pReqUserLogout, int nRequestID) = 0;
    virtual int ReqSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData, int nRequestID) = 0;
    virtual int ReqUnSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                                   int nRequestID) = 0;
    // ppInstrumentID holds nCount zero-terminated instrument codes.
    virtual int SubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) = 0;
    virtual int UnSubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) = 0;

protected:
    // Ended only through Release.
    ~CKorvFtdcMduserApi() = default;
};
