// The engine as every facade gets it: the request senders with their request log, the
// certification requests, and the dispatcher that turns received packages into callbacks.
#pragma once

#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/ResponseLog.h"

#include <cstdint>

class CFtdcUserApiImpl : public CFtdcUserApiImplBase {
public:
    using CFtdcUserApiImplBase::CFtdcUserApiImplBase;

    int SubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) override;
    int UnSubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) override;
    int OpenRequestLog(const char* pszReqLogFileName) override;
    int OpenResponseLog(const char* pszRspLogFileName) override;

    int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField* pCheckUserInfo,
                                CFTDKorvDSProxyUserCertInField* pUserCertIn,
                                CFTDKorvDSProxyUserCertOutField* pUserCertOut,
                                int nRequestID) override;

#define KORV_REQUEST(Name, Record, Tid, Topic, Logged) \
    int Name(Record* pRecord, int nRequestID) override;
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST

    int ReqDSUserCertification(CFTDKorvDSUserInfoField* pDSUserInfo, int nRequestID) override;
    int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField* pDSProxySubmitData,
                             int nRequestID) override;
    int ReqDSOfflineInfo(CFTDKorvDSOfflineInfoField* pDSOfflineInfo, int nRequestID) override;

    // One received package to its callbacks; unknown TIDs are dropped. 0, with no callback, once
    // Release has begun (or for a package without header); 1 otherwise.
    int DispatchPackage(varno_nkt::CFTDCPackage* pPackage, int nTopic) override;
    bool ReqDSSubmitLocalSystemInfo(int nRequestID) override;

private:
    // The common road of a plain request; logName is null for requests that write no log line.
    template <class T>
    int SendRequest(const T* pRecord, int nRequestID, uint32_t tid, int topic, const char* logName);
    // The base's append with the record's own description; false when it does not fit.
    template <class T>
    bool AddRecord(const T& record);
    // Instrument records over pages of chain 'C', the last page's chain set to lastChain.
    void SendInstrumentPages(char* ppInstrumentID[], int nCount, int nRequestID, uint32_t tid,
                             char lastChain);
    // One dissemination record per subscriber, ascending by topic, as the login sends them.
    template <class T>
    void LogRequest(const char* name, int result, const T& record);

    // The certificate answer of the server, piece by piece (TID 0x6002).
    void OnRspDSUserCertification(varno_nkt::CFTDCPackage* pPackage);

    // Handlers by shape; name is the callback's name in the response log.
    typedef void (*THandler)(CFtdcUserApiImpl& api, varno_nkt::CFTDCPackage& package, int topic,
                             const char* name);
    struct TDispatchRow {
        uint32_t tid;
        THandler handler;
        const char* name;
    };
    static const TDispatchRow* FindRow(uint32_t tid);

    template <class R, void (CKorvFtdcUserSpi::*Callback)(R*, CFTDKorvRspInfoField*, int, bool)>
    static void HandleRsp(CFtdcUserApiImpl& api, varno_nkt::CFTDCPackage& package, int topic,
                          const char* name);
    template <class R, void (CKorvFtdcUserSpi::*Callback)(R*, CFTDKorvRspInfoField*)>
    static void HandleErrRtn(CFtdcUserApiImpl& api, varno_nkt::CFTDCPackage& package, int topic,
                             const char* name);
    template <class R, void (CKorvFtdcUserSpi::*Callback)(R*)>
    static void HandleRtn(CFtdcUserApiImpl& api, varno_nkt::CFTDCPackage& package, int topic,
                          const char* name);
    template <void (CKorvFtdcUserSpi::*Callback)(CFTDKorvRspInfoField*, int, bool)>
    static void HandleInfo(CFtdcUserApiImpl& api, varno_nkt::CFTDCPackage& package, int topic,
                           const char* name);
    static void HandleDissemination(CFtdcUserApiImpl& api, varno_nkt::CFTDCPackage& package,
                                    int topic, const char* name);
    static void HandleCertification(CFtdcUserApiImpl& api, varno_nkt::CFTDCPackage& package,
                                    int topic, const char* name);

    // The callback object as registered now; read before every callback.
    CKorvFtdcUserSpi* Spi() const { return m_pSpi; }

    CResponseLog m_responseLog{m_responseLogFile};
};
