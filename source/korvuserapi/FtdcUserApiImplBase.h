// The engine base: lifecycle, the sessions with their dialog flows, the topic receivers and their
// flow control, the subscriptions, the logins and the response road; the request senders and the
// dispatcher come from the derived engine class.
#pragma once

#include "event/EventDispatcher.h"
#include "event/Mutex.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSession.h"
#include "korvuserapi/KorvFtdcUserApi.h"
#include "korvuserapi/LogFile.h"
#include "korvuserapi/NsSessionFactory.h"
#include "korvuserapi/ReleaseWake.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace varno_nkt {
class CFTDCSession;
class CPipeEventHandler;
class CReactor;
class CResumeFile;
class CTopicFlowMap;
class CUserFlow;
} // namespace varno_nkt

namespace varno_deep_supervise {
class CDeepSuperviseUserApi;
} // namespace varno_deep_supervise

class CFtdcUserDialogFlow;
class CFtdcUserSubscriber;

using CNsSessionFactoryBase = varno_nkt::CNsSessionFactory;

class CFtdcUserApiImplBase : public CKorvFtdcUserApi,
                             public CNsSessionFactoryBase,
                             public varno_nkt::CFtdcRspCallback {
public:
    enum {
        REQUEST_BODY_SIZE = 4000,
        REQUEST_HEADER_RESERVE = 1000,
        DEFAULT_HEARTBEAT_TIMEOUT = 10,
        // To the engine on its own thread: one step of the flush before Release.
        MSG_RELEASE_FLUSH = 0x43001,
    };

    // Builds everything but the reactor thread, which Init starts. A derived engine inherits this
    // constructor (using CFtdcUserApiImplBase::CFtdcUserApiImplBase). marketData: the market-data
    // library's variant (no flow-control limits on the dialog topics, no terminal-information
    // submission before the login).
    CFtdcUserApiImplBase(varno_nkt::CReactor* reactor, const char* pszFlowPath,
                         const char* pszUserApiName, bool marketData);
    ~CFtdcUserApiImplBase() override;

    // Operations 1 to 20 of the engine interface.
    void Release() override;
    void Init(int nCreatePipe) override;
    int Join() override;
    const char* GetTradingDay() override;
    // On the reactor's thread, for each package counted into a counter file.
    void SaveResumeIfDue();
    void RegisterFront(char* pszFrontAddress) override;
    void RegisterQryFront(char* pszFrontAddress) override;
    void RegisterNameServer(char* pszNsAddress) override;
    void RegisterSpi(CKorvFtdcUserSpi* pSpi) override;
    void SubscribeTopic(int nTopicID, int nResumeType) override;
    void SubscribePrivateTopic(int nResumeType) override;
    void SubscribePublicTopic(int nResumeType) override;
    void SubscribeUserTopic(int nResumeType) override;
    void SubscribeForQuoteTopic(int nResumeType) override;
    void SetHeartbeatTimeout(unsigned int timeout) override;
    int ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) override;
    int ReqQueryUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) override;

    // 63: turns one received package into callbacks. 1 when the package was taken (delivered, or
    // of a TID that has no callback), 0 when it was not delivered, as once Release has begun: a
    // subscriber then leaves it out of its counter file, so a resumed session brings it again.
    virtual int DispatchPackage(varno_nkt::CFTDCPackage* pPackage, int nTopicID) = 0;
    // 64: the terminal-information submission that precedes the trading login; true when it was
    // placed on the dialog flow. Runs under the request mutex that the login holds.
    virtual bool ReqDSSubmitLocalSystemInfo(int nRequestID) = 0;

    // When the topic has a subscriber: its per-second limit if perSecond > 0 and its window if
    // window > 0. The trading facade calls it on its query engine after the trading login.
    void SetFlowControl(int topic, int perSecond, int window);

    // Session factory and session callbacks; on the reactor thread.
    varno_nkt::CSession* CreateSession(std::unique_ptr<varno_nkt::CChannel>& channel,
                                       int id) override;
    void OnSessionConnected(varno_nkt::CSession* session) override;
    void OnSessionDisconnected(varno_nkt::CSession* session, int reason) override;
    void OnSessionWarning(varno_nkt::CSession* session, int event, int parameter) override;
    void OnConnectThreadRefused() override;
    // Packages whose topic has no subscriber; records a successful login first. Returns 0.
    int HandleResponse(varno_nkt::CFTDCPackage* package, varno_nkt::CFTDCSession* session) override;
    int HandleEvent(int event, uint32_t parameter, void* pointer) override;

    // From the start of Release on: no callback starts, no request is taken.
    bool IsReleasing() const { return m_bReleasing.load(std::memory_order_relaxed); }
    const std::string& GetName() const { return m_strName; }
    bool IsMarketData() const { return m_bMarketData; }
    // 0 while there is no session.
    uint32_t GetCurrentSessionID() const { return m_nCurrentSessionID.load(std::memory_order_relaxed); }
    // The subscriber of a topic, or null.
    CFtdcUserSubscriber* FindSubscriber(uint16_t topic) const;

protected:
    // Complete the request package and append it to the topic-1 (topic-4) dialog flow after the
    // flow control admitted it: 0, -1 no dialog flow or refused by it, -2 window full, -3 rate.
    // Called with the request mutex held.
    int RequestToDialogFlow();
    int RequestToQryDialogFlow();

    // Appends the record to the request package, encoded by its description; false when full.
    bool AppendRecord(const varno_nkt::CFieldDescribe& describe, const void* record);
    // One dissemination record per subscriber, ascending by topic, into the request package.
    void AppendDisseminations();

    // The dissemination notice: each record sets its topic's received count.
    void OnDissemination(varno_nkt::CFTDCPackage* pPackage);
    // The reactor clock's whole wall seconds, for log time stamps.
    time_t ReactorSeconds() const;

    void WakeOnReleaseEvents(const std::shared_ptr<CReleaseWake>& wake) override;
    void BeginRelease() override;
    void AskFlush() override;
    bool FlushPending() const override;
    bool AskStop() override;
    bool ThreadsEnded() override;

    // Terminal identifiers of the login: the MAC of the adapter that carries the
    // session's local address (12 upper-case hex digits; -1 without session), the first physical
    // disk's serial (at most 20 characters, leading blanks skipped; 1 when unknown). Virtual so
    // that tests can supply fixed identities.
    virtual int GetMacAddress(char* pszMacAddress);
    virtual int GetDiskSerialNumber(char* pszSerialNumber);

    CKorvFtdcUserSpi* m_pSpi;
    varno_nkt::CFTDCPackage m_reqPackage;
    varno_nkt::CMutex m_reqMutex;
    CLogFile m_requestLog;
    CLogFile m_responseLogFile;
    std::string m_certStream;
    // Written on the reactor thread, read by request threads without a lock.
    std::atomic<bool> m_bCertified;
    // Guards its keys itself, so the reactor registers an answer while a request thread is
    // still generating the key pair of the next request.
    varno_deep_supervise::CDeepSuperviseUserApi* m_pDeepSupervise;
    char m_AppID[64];
    CFtdcUserDialogFlow* m_pDialogFlow;
    CFtdcUserDialogFlow* m_pQryDialogFlow;
    std::map<uint16_t, CFtdcUserSubscriber*> m_subscribers;
    std::string m_strName;

private:
    // Frees the engine and then its reactor.
    static void Free(CFtdcUserApiImplBase* engine);
    // What the engine itself made, beside its reactor and its base.
    void FreeOwned();
    int RequestToFlow(CFtdcUserDialogFlow* flow, uint16_t topic);
    int Login(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID, bool query);
    void SubscribeTopicImpl(int topic, varno_nkt::CUserFlow* flow, int resumeType);
    void SubscribeNamedTopic(varno_nkt::CUserFlow** member, const char* name, int topic,
                             int resumeType);
    // The bookkeeping of a login answer; false when it lacks a record and is to be dropped.
    bool OnLoginResponse(varno_nkt::CFTDCPackage* package, bool tradingLogin);
    void CloseDialogFlows();
    // The session's flows, subscribers and settings.
    void SetUpSession(varno_nkt::CFTDCSession* session, varno_nkt::CChannel* channel);
    // One look at the flush before Release stops the reactor, on the reactor thread: every
    // session that has written what its flows hold ends its writing half and stays to read until
    // the front closes. 1 while a session is still there, 0 when none is.
    int FlushStep();
    // On the reactor thread: looks at the flush at every turn's end until it is done, then
    // wakes the finish.
    void CheckFlush();
    // Once the flush is wanted and no request is on its way onto a dialog flow.
    void PostFlushOnce();

    varno_nkt::CUserFlow* m_pPrivateFlow;
    varno_nkt::CUserFlow* m_pUserFlow;
    varno_nkt::CUserFlow* m_pPublicFlow;
    varno_nkt::CUserFlow* m_pForQuoteFlow;
    varno_nkt::CTopicFlowMap* m_pTopicFlowMap;
    std::atomic<uint32_t> m_nCurrentSessionID;
    // Local address of the current session's channel; under the request mutex.
    std::string m_strLocalAddress;
    // Guards the subscriber map against subscriptions made while the reactor reads it.
    mutable varno_nkt::CMutex m_subscriberMutex;
    std::string m_strFlowPath;
    // Set from any thread, taken by each new session.
    std::atomic<unsigned int> m_nHeartbeatTimeout;
    varno_nkt::CResumeFile* m_pResumeFile;
    bool m_bHasSubscriptions;
    // Under the request mutex.
    bool m_bInitCalled = false;
    varno_nkt::CPipeEventHandler* m_pPipe;
    bool m_bMarketData;
    // Set by Release on the application's thread, read on the reactor thread.
    std::atomic<bool> m_bReleasing;
    // The reactor thread is stopped and joined; on the thread that releases.
    bool m_bStopped;
    // Where the flush before Release stands: the releasing thread asks, the loop answers.
    enum { FLUSH_IDLE, FLUSH_ASKED, FLUSH_PENDING, FLUSH_DONE };
    std::atomic<int> m_flushState{FLUSH_IDLE};
    // The flush waits for every request that got in before the flag to be on its flow: the last
    // one of them out asks for it.
    std::atomic<bool> m_bFlushWanted{false};
    std::atomic<int> m_nRequestsOnTheirWay{0};
    struct TFlushCheck final : varno_nkt::CTurnEndTask {
        CFtdcUserApiImplBase* engine = nullptr;
        void OnTurnEnd() override { engine->CheckFlush(); }
    } m_flushCheck;
    // Release and Join may wait for the reactor thread at the same time; one joins it at a time.
    std::mutex m_joinMutex;
    // The facade's wake, set before the loop can answer a flush; its flush answers and the loop's
    // end wake it.
    std::mutex m_releaseWakeMutex;
    std::shared_ptr<CReleaseWake> m_releaseWake;
    void WakeRelease();
    static void OnLoopEnded(void* engine);
};

// The factory behind both libraries: a new engine of either variant on a select reactor of its own.
CKorvFtdcUserApi* CreateFtdcUserApiVariant(const char* pszFlowPath, const char* pszUserApiName,
                                           bool marketData);
