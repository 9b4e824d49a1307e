// The trading library's interface: the facade an application creates and calls, and the
// callback interface through which it receives responses and returns.
#pragma once

#include "KorvFtdcRecords.h"

#ifndef KORV_API_EXPORT
#define KORV_API_EXPORT __attribute__((visibility("default")))
#endif

// The application derives from this class and registers its object with RegisterSpi. Every
// callback runs on a reactor thread of the library; a record pointer is valid only during the
// call. The default bodies ignore the callback.
// Records: in a response (OnRsp..., with nRequestID and bIsLast) and in an error return
// (OnErrRtn...) the record and the response information may each be null, so test both; a
// return (OnRtn...) always carries its record and no response information. Pointers are valid
// only until the callback returns: copy what is kept.
// Disconnect reasons (nReason): 0x1001 read failure or peer closed (also a session whose set-up
// ran out of memory), 0x1002 write failure (also a package to send that memory ran out for),
// 0x2001 heartbeat time-out (nothing received), 0x2002 heartbeat send failure, 0x2003 malformed
// XMP frame, 0xA001 malformed FTDC package. A session closed by Release (reason 0) is not
// reported. The library reconnects by itself.
// Callbacks must not throw: an exception that leaves a callback ends the process.
class KORV_API_EXPORT CKorvFtdcTraderSpi {
public:
    virtual void OnFrontConnected() {}
    virtual void OnQryFrontConnected() {}
    virtual void OnFrontDisconnected(int /*nReason*/) {}
    virtual void OnQryFrontDisconnected(int /*nReason*/) {}
    // Nothing has been received for nTimeLapse seconds; repeats while the silence lasts.
    virtual void OnHeartBeatWarning(int /*nTimeLapse*/) {}
    // Around the callbacks of one received return or error-return package, also one that holds
    // no record: its topic and its sequence number on that topic.
    virtual void OnPackageStart(int /*nTopicID*/, int /*nSequenceNo*/) {}
    virtual void OnPackageEnd(int /*nTopicID*/, int /*nSequenceNo*/) {}
    virtual void OnRspError(CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                            bool /*bIsLast*/) {}
    virtual void OnRspUserLogin(CFTDKorvRspUserLoginField* /*pRspUserLogin*/,
                                CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                bool /*bIsLast*/) {}
    virtual void OnRspQueryUserLogin(CFTDKorvRspUserLoginField* /*pRspUserLogin*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                     bool /*bIsLast*/) {}
    virtual void OnRspUserLogout(CFTDKorvRspUserLogoutField* /*pRspUserLogout*/,
                                 CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                 bool /*bIsLast*/) {}
    virtual void OnRspPasswordUpdate(CFTDKorvRspPasswordUpdateField* /*pRspPasswordUpdate*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                     bool /*bIsLast*/) {}
    virtual void OnRspOrderInsert(CFTDKorvRspOrderInsertField* /*pRspOrderInsert*/,
                                  CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                  bool /*bIsLast*/) {}
    virtual void OnRspOrderAction(CFTDKorvRspOrderActionField* /*pRspOrderAction*/,
                                  CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                  bool /*bIsLast*/) {}
    virtual void OnRspExeOrderInsert(CFTDKorvRspExeOrderInsertField* /*pRspExeOrderInsert*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                     bool /*bIsLast*/) {}
    virtual void OnRspExeOrderAction(CFTDKorvRspExeOrderActionField* /*pRspExeOrderAction*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                     bool /*bIsLast*/) {}
    virtual void OnRspCoverInsert(CFTDKorvRspCoverInsertField* /*pRspCoverInsert*/,
                                  CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                  bool /*bIsLast*/) {}
    virtual void OnRspQuote(CFTDKorvRspQuoteField* /*pRspQuote*/,
                            CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                            bool /*bIsLast*/) {}
    virtual void OnRspInquiry(CFTDKorvRspInquiryField* /*pRspInquiry*/,
                              CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                              bool /*bIsLast*/) {}
    virtual void OnRtnOrder(CFTDKorvOrderField* /*pOrder*/) {}
    virtual void OnErrRtnOrderInsert(CFTDKorvOrderField* /*pOrder*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnTrade(CFTDKorvTradeField* /*pTrade*/) {}
    virtual void OnRtnOrderAction(CFTDKorvOrderActionField* /*pOrderAction*/) {}
    virtual void OnErrRtnOrderAction(CFTDKorvReqOrderActionField* /*pOrderAction*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnExeOrder(CFTDKorvExeOrderField* /*pExeOrder*/) {}
    virtual void OnErrRtnExeOrderInsert(CFTDKorvReqExeOrderInsertField* /*pExeOrderInsert*/,
                                        CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnExeOrderAction(CFTDKorvExeOrderActionField* /*pExeOrderAction*/) {}
    virtual void OnErrRtnExeOrderAction(CFTDKorvReqExeOrderActionField* /*pExeOrderAction*/,
                                        CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnCover(CFTDKorvCoverField* /*pCover*/) {}
    virtual void OnErrRtnCoverInsert(CFTDKorvReqCoverInsertField* /*pCoverInsert*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnQuote(CFTDKorvQuoteField* /*pQuote*/) {}
    virtual void OnErrRtnQuote(CFTDKorvReqQuoteField* /*pQuote*/,
                               CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnInquiry(CFTDKorvInquiryField* /*pInquiry*/) {}
    virtual void OnErrRtnInquiry(CFTDKorvReqInquiryField* /*pInquiry*/,
                                 CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnBroadcastInquiry(CFTDKorvInquiryField* /*pInquiry*/) {}
    virtual void OnRtnInvestorAccountAdjustment(
        CFTDKorvInvestorAccountAdjustmentField* /*pInvestorAccountAdjustment*/) {}
    virtual void OnRspQryProduct(CFTDKorvProductField* /*pProduct*/,
                                 CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                 bool /*bIsLast*/) {}
    virtual void OnRspQryStock(CFTDKorvStockField* /*pStock*/, CFTDKorvRspInfoField* /*pRspInfo*/,
                               int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRspQryOrder(CFTDKorvOrderField* /*pOrder*/, CFTDKorvRspInfoField* /*pRspInfo*/,
                               int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRspQryTrade(CFTDKorvTradeField* /*pTrade*/, CFTDKorvRspInfoField* /*pRspInfo*/,
                               int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRspQryExeOrder(CFTDKorvExeOrderField* /*pExeOrder*/,
                                  CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                  bool /*bIsLast*/) {}
    virtual void OnRspQryCover(CFTDKorvCoverField* /*pCover*/, CFTDKorvRspInfoField* /*pRspInfo*/,
                               int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRspQryQuote(CFTDKorvQuoteField* /*pQuote*/, CFTDKorvRspInfoField* /*pRspInfo*/,
                               int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRspQryInquiry(CFTDKorvInquiryField* /*pInquiry*/,
                                 CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                 bool /*bIsLast*/) {}
    virtual void OnRspQryUserInvestor(CFTDKorvUserInvestorField* /*pUserInvestor*/,
                                      CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                      bool /*bIsLast*/) {}
    virtual void OnRspQryInvestorAccount(CFTDKorvInvestorAccountField* /*pInvestorAccount*/,
                                         CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                         bool /*bIsLast*/) {}
    virtual void OnRspQryInvestorPosition(CFTDKorvInvestorPositionField* /*pInvestorPosition*/,
                                          CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                          bool /*bIsLast*/) {}
    virtual void OnRspQryInvestorFee(CFTDKorvInvestorFeeField* /*pInvestorFee*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                     bool /*bIsLast*/) {}
    virtual void OnRspQryInvestorMargin(CFTDKorvInvestorMarginField* /*pInvestorMargin*/,
                                        CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                        bool /*bIsLast*/) {}
    virtual void OnRspQryPositionLimit(CFTDKorvPositionLimitField* /*pPositionLimit*/,
                                       CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                       bool /*bIsLast*/) {}
    virtual void OnRspQryBuyLimit(CFTDKorvBuyLimitField* /*pBuyLimit*/,
                                  CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                  bool /*bIsLast*/) {}
    virtual void OnRspQryCoverInfo(CFTDKorvCoverInfoField* /*pCoverInfo*/,
                                   CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                   bool /*bIsLast*/) {}
    virtual void OnRspQryExchangeFee(CFTDKorvExchangeFeeField* /*pExchangeFee*/,
                                     CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                     bool /*bIsLast*/) {}
    virtual void OnRspCombMargin(CFTDKorvRspCombMarginField* /*pRspCombMargin*/,
                                 CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                 bool /*bIsLast*/) {}
    virtual void OnRtnCombMargin(CFTDKorvCombMarginField* /*pCombMargin*/) {}
    virtual void OnErrRtnCombMargin(CFTDKorvReqCombMarginField* /*pCombMargin*/,
                                    CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRspQryCombMargin(CFTDKorvCombMarginField* /*pCombMargin*/,
                                    CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                    bool /*bIsLast*/) {}
    virtual void OnRspQryCombPosition(CFTDKorvCombPositionField* /*pCombPosition*/,
                                      CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                      bool /*bIsLast*/) {}
    virtual void OnRspQryCombPositionDetail(
        CFTDKorvCombPositionDetailField* /*pCombPositionDetail*/,
        CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRspQryCombStrategyInfo(CFTDKorvCombStrategyInfoField* /*pCombStrategyInfo*/,
                                          CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                          bool /*bIsLast*/) {}
    virtual void OnRspQryInvestorCombMargin(
        CFTDKorvInvestorCombMarginField* /*pInvestorCombMargin*/,
        CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRtnCombMarginTrade(CFTDKorvCombMarginTradeField* /*pCombMarginTrade*/) {}
    virtual void OnRspCombExeOrderInsert(
        CFTDKorvRspCombExeOrderInsertField* /*pRspCombExeOrderInsert*/,
        CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRspCombExeOrderAction(
        CFTDKorvRspCombExeOrderActionField* /*pRspCombExeOrderAction*/,
        CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
    virtual void OnRtnCombExeOrder(CFTDKorvCombExeOrderField* /*pCombExeOrder*/) {}
    virtual void OnErrRtnCombExeOrderInsert(
        CFTDKorvReqCombExeOrderInsertField* /*pCombExeOrderInsert*/,
        CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRtnCombExeOrderAction(CFTDKorvCombExeOrderActionField* /*pCombExeOrderAction*/) {}
    virtual void OnErrRtnCombExeOrderAction(
        CFTDKorvReqCombExeOrderActionField* /*pCombExeOrderAction*/,
        CFTDKorvRspInfoField* /*pRspInfo*/) {}
    virtual void OnRspQryCombExeOrder(CFTDKorvCombExeOrderField* /*pCombExeOrder*/,
                                      CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                      bool /*bIsLast*/) {}
    virtual void OnRspDSUserCertification(CFTDKorvDSUserCertRspDataField* /*pDSUserCertRspData*/,
                                          CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                          bool /*bIsLast*/) {}
    virtual void OnRspDSProxySubmitInfo(CFTDKorvRspInfoField* /*pRspInfo*/, int /*nRequestID*/,
                                        bool /*bIsLast*/) {}

protected:
    // The library never deletes the application's object.
    ~CKorvFtdcTraderSpi() = default;
};

// The trading facade: created with CreateFtdcTraderApi, ended with Release. Behind it stand two
// connections: the trading one (RegisterFront: login, trading requests, the topics) and the query
// one (RegisterQryFront: the ReqQry... requests), each with its own thread and flow control.
//
// Every Req... operation sends its record to the front as one request and returns at once:
//    0  the request is queued to be sent; its answer arrives as the matching OnRsp... callback
//       with the same nRequestID (and, for trading requests, later OnRtn... returns);
//   -1  no session on that connection (not connected yet, or lost), nothing sent;
//   -2  too many of this connection's requests are still unanswered;
//   -3  this connection's per-second limit is reached; ReqDSProxySubmitInfo and
//       RegisterDSProxyUserCert also answer -3 before a successful certificate exchange.
// A session is all a request needs: requests made before the login, or after a refused one,
// are sent too, and the front answers them.
// The library copies what it needs: a record may be reused as soon as the call returns.
// A queued request is sent by its connection's thread. When memory runs out on that thread, it
// ends ("RuntimeError:Thread ended by uncaught exception ..." on standard output, no callback):
// requests queued shortly before, or in the callback that ran out, may not have been sent, and
// that connection's requests return -1 from then on.
// Requests may be called from several application threads at once, and from callbacks.
// Flow control, until a login answer sets its own limits: 500 requests a second and 100
// unanswered on the trading connection, 5 and 10 on the query connection.
//  - A second is a second of the wall clock: up to twice the limit may go out within 1000 ms
//    that span two of them.
//  - An answer frees a place in the window when its last package arrives on the connection's
//    dialog topic; a login answered on another topic keeps its place for the session (99 of the
//    default 100 left).
//  - A successful login's MaxOrderPerSecond and MaxUnFinishedOrder apply when its answer comes on
//    a topic that is not subscribed; its MaxQueryPerSecond and MaxUnFinishedQuery only when the
//    query front was connected when that answer came, otherwise 5 and 10 stay until the next
//    login. Values of 0 or below leave a limit as it was.
// A connection that cannot be made or is lost is tried again 5 seconds later.
class KORV_API_EXPORT CKorvFtdcTraderApi {
public:
    // pszFlowPath prefixes the names of the counter and resume files the library keeps
    // ("<pszFlowPath>TraderApiresume.con", ...); its folder must exist. Null when memory runs out,
    // with the line "RuntimeError:Can not create api, out of memory ...". No call of the library
    // lets an exception out: one that runs out of memory prints "RuntimeError:Can not complete
    // call, out of memory ..." and fails as it fails for any reason (a request -1, Join 1,
    // GetTradingDay ""); an Init that does prints "RuntimeError:Can not start the engine's
    // thread ..." and leaves its connection unstarted, its requests returning -1.
    static CKorvFtdcTraderApi* CreateFtdcTraderApi(const char* pszFlowPath);
    // The library's banner; sets the major and minor version (2 and 5). Needs no facade.
    static const char* GetVersion(int& nMajorVersion, int& nMinorVersion);

    // Ends the facade. From its start no callback starts, every request returns -1 and sends
    // nothing, and GetTradingDay gives an empty text. Requests accepted before still reach a
    // front that reads them, for 3 seconds at most in all; then both connections are closed and
    // their threads joined.
    // From an application thread, Release returns once all that is done, and what the facade
    // holds is freed before it returns: an answer being delivered when it began is finished
    // first, and a Join waiting meanwhile returns. It waits 6 seconds at most: a callback of
    // this facade that is still running then is left to return, no other callback follows, and
    // the library frees the rest once it has returned (the callback object must outlive that
    // callback).
    // From a callback of any facade of either library, this one's or another's
    // (OnFrontDisconnected included, under a lock of the application's own too), Release
    // returns at once; no callback of this facade follows, not even the rest of that answer.
    // The rest finishes on a thread of the library once the callbacks in progress on both
    // connections have returned; a slow callback of one facade holds up no other facade's end.
    // Join returns once that rest is done. A normal end of the process (return from main,
    // exit) waits for that rest, 6 seconds at most, unless it is begun inside a callback; a
    // child process forked meanwhile does not.
    // A callback thread is known as the library's by a mark of its own, not by its name: a
    // callback may rename its thread, and a thread that the application starts from a callback
    // is an application thread (it starts with the library's signal mask: see Init).
    // A second Release made in a callback returns at once, and from its return on no callback
    // of this facade follows; one made on an application thread, whenever it comes (also from
    // a barrier that two threads leave together), returns, as Join does, once both
    // connections' threads have ended. Do not hold a lock that a callback waits for while
    // calling Release from an application thread: it waits for the callbacks in progress.
    // The facade object itself is never freed: it stays, a stopped shell of about 400 bytes,
    // for the life of the process, and the pointer stays safe to call from any thread while
    // Release runs and after it. A call that comes before the facade is stopped is served, and
    // Release waits for it; any later one returns at once: every request -1, GetTradingDay "",
    // the registrations, subscriptions and Init nothing, Join 0 and Release nothing more (once
    // a rest left to the library is done).
    // In a child process forked after this facade was created, the facade is a stopped shell:
    // every request returns -1, GetTradingDay gives "", Release and Join (0) return at once,
    // and nothing of the parent's threads, connections or files is touched. The child may
    // create and use new facades of either library.
    virtual void Release() = 0;
    // Starts both connections; they connect, and reconnect after a loss, by themselves.
    // The library's threads block the asynchronous signals. A child forked in a callback starts
    // with the signal mask that the calling thread has now, and ends, with status 0 and nothing
    // run on the way out, as soon as the callback returns in it. A thread started in a callback,
    // or a program started there with posix_spawn, starts with the library's mask unless it is
    // given one (pthread_sigmask, posix_spawnattr_setsigmask).
    virtual void Init() = 0;
    // Blocks until the trading connection's thread ends, which only a Release brings about: 0
    // after a normal end, 1 when it cannot wait. Once a Release has begun it returns 0 when
    // every callback on both connections has returned, their threads have ended and the
    // library has freed them (their "win CloseHandle" lines come before), whenever it is
    // called; then the application may free its callback object. Called in a callback of any
    // facade (either connection of this one included), it cannot wait for a thread that may be
    // its own or one that the end waits for: 1 at once while that end is not done, 0 after.
    virtual int Join() = 0;
    // The trading day of the last login ("YYYYMMDD"), or empty.
    virtual const char* GetTradingDay() = 0;
    // Fronts as "tcp://host:port" or "ssl://host:port" (dotted IPv4 host); before Init. A
    // "udp://host:port" front has no connection to make: it is reported connected
    // (OnFrontConnected) although nothing may listen there. It receives on port + 1 of every
    // local address, so one client of it runs on a machine: the two connections cannot share
    // one, and a connection whose port is taken prints "udp bind fail" once and is tried again
    // every 5 s. When nothing listens there, the next request sent is lost to the host's
    // refusal and the session ends at the heartbeat time-out (0x2001); with nothing sent
    // before the refusal arrives, it ends at once (0x1001).
    // A front or name server registered after Init, from any thread, counts from the
    // connection's next attempt on; a session already connected goes on as it is.
    virtual void RegisterFront(char* pszFrontAddress) = 0;
    virtual void RegisterQryFront(char* pszFrontAddress) = 0;
    // A name server that gives the trading fronts; the query connection never uses one.
    virtual void RegisterNameServer(char* pszNsAddress) = 0;
    // The callback object; not owned, null stops the callbacks. Before Init; one given later,
    // from any thread, takes the callbacks from the next one on.
    virtual void RegisterSpi(CKorvFtdcTraderSpi* pSpi) = 0;
    // The topics the trading connection receives: private 2 (order and trade returns), public 3,
    // user 5 and for-quote 6; with their resume type: 0 from the start of the trading day, 1 from
    // where this flow path left off, 2 only what is new. Normally before Init; one made later,
    // from any thread, counts from the next session on, and the session that stands hands that
    // topic's packages on uncounted.
    virtual void SubscribePrivateTopic(int nResumeType) = 0;
    virtual void SubscribePublicTopic(int nResumeType) = 0;
    virtual void SubscribeUserTopic(int nResumeType) = 0;
    virtual void SubscribeForQuote(int nResumeType) = 0;
    // Seconds without data from the front (at least 4) after which a connection is dropped and
    // made again; for both connections.
    virtual void SetHeartbeatTimeout(unsigned int timeout) = 0;
    // Logs of the trading connection's requests and answers: 0 opened, -1 not.
    virtual int OpenRequestLog(const char* pszReqLogFileName) = 0;
    virtual int OpenResponseLog(const char* pszRspLogFileName) = 0;
    // Checks a relayed terminal's certificate request and fills pUserCertOut; 0 on success, -3
    // before a successful certificate exchange.
    virtual int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField* pCheckUserInfo,
                                        CFTDKorvDSProxyUserCertInField* pUserCertIn,
                                        CFTDKorvDSProxyUserCertOutField* pUserCertOut,
                                        int nRequestID) = 0;
    // The trading login; answered by OnRspUserLogin. Once it succeeds the library logs the query
    // connection in by itself (OnRspQueryUserLogin). Call it again after every OnFrontConnected.
    // Before the login the library submits this terminal's information when a certificate
    // exchange (ReqDSUserCertification) has delivered the recipient key; otherwise it prints
    // "Error: ReqDSSubmitLocalSystemInfo failed." and logs in without it.
    virtual int ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
    virtual int ReqUserLogout(CFTDKorvReqUserLogoutField* pReqUserLogout, int nRequestID) = 0;
    virtual int ReqPasswordUpdate(CFTDKorvReqPasswordUpdateField* pReqPasswordUpdate,
                                  int nRequestID) = 0;
    // Trading requests on the trading connection: OnRsp... answers, then OnRtn... returns (or
    // OnErrRtn... when the exchange refuses).
    virtual int ReqOrderInsert(CFTDKorvReqOrderInsertField* pReqOrderInsert, int nRequestID) = 0;
    virtual int ReqOrderAction(CFTDKorvReqOrderActionField* pReqOrderAction, int nRequestID) = 0;
    virtual int ReqExeOrderInsert(CFTDKorvReqExeOrderInsertField* pReqExeOrderInsert,
                                  int nRequestID) = 0;
    virtual int ReqExeOrderAction(CFTDKorvReqExeOrderActionField* pReqExeOrderAction,
                                  int nRequestID) = 0;
    virtual int ReqCoverInsert(CFTDKorvReqCoverInsertField* pReqCoverInsert, int nRequestID) = 0;
    virtual int ReqQuote(CFTDKorvReqQuoteField* pReqQuote, int nRequestID) = 0;
    virtual int ReqInquiry(CFTDKorvReqInquiryField* pReqInquiry, int nRequestID) = 0;
    // Queries, on the query connection: -1 while it has no session (no query front registered,
    // or not connected); sent without a login too. One OnRspQry... per answer record, bIsLast on
    // the last.
    virtual int ReqQryProduct(CFTDKorvReqQryProductField* pReqQryProduct, int nRequestID) = 0;
    virtual int ReqQryStock(CFTDKorvReqQryStockField* pReqQryStock, int nRequestID) = 0;
    virtual int ReqQryOrder(CFTDKorvReqQryOrderField* pReqQryOrder, int nRequestID) = 0;
    virtual int ReqQryTrade(CFTDKorvReqQryTradeField* pReqQryTrade, int nRequestID) = 0;
    virtual int ReqQryExeOrder(CFTDKorvReqQryExeOrderField* pReqQryExeOrder, int nRequestID) = 0;
    virtual int ReqQryCover(CFTDKorvReqQryCoverField* pReqQryCover, int nRequestID) = 0;
    virtual int ReqQryQuote(CFTDKorvReqQryQuoteField* pReqQryQuote, int nRequestID) = 0;
    virtual int ReqQryInquiry(CFTDKorvReqQryInquiryField* pReqQryInquiry, int nRequestID) = 0;
    virtual int ReqQryUserInvestor(CFTDKorvReqQryUserInvestorField* pReqQryUserInvestor,
                                   int nRequestID) = 0;
    virtual int ReqQryInvestorAccount(CFTDKorvReqQryInvestorAccountField* pReqQryInvestorAccount,
                                      int nRequestID) = 0;
    virtual int ReqQryInvestorPosition(
        CFTDKorvReqQryInvestorPositionField* pReqQryInvestorPosition, int nRequestID) = 0;
    virtual int ReqQryInvestorFee(CFTDKorvReqQryInvestorFeeField* pReqQryInvestorFee,
                                  int nRequestID) = 0;
    virtual int ReqQryInvestorMargin(CFTDKorvReqQryInvestorMarginField* pReqQryInvestorMargin,
                                     int nRequestID) = 0;
    virtual int ReqQryPositionLimit(CFTDKorvReqQryPositionLimitField* pReqQryPositionLimit,
                                    int nRequestID) = 0;
    virtual int ReqQryBuyLimit(CFTDKorvReqQryBuyLimitField* pReqQryBuyLimit, int nRequestID) = 0;
    virtual int ReqQryCoverInfo(CFTDKorvReqQryCoverInfoField* pReqQryCoverInfo,
                                int nRequestID) = 0;
    virtual int ReqQryExchangeFee(CFTDKorvReqQryExchangeFeeField* pReqQryExchangeFee,
                                  int nRequestID) = 0;
    virtual int ReqCombMargin(CFTDKorvReqCombMarginField* pReqCombMargin, int nRequestID) = 0;
    virtual int ReqQryCombMargin(CFTDKorvReqQryCombMarginField* pReqQryCombMargin,
                                 int nRequestID) = 0;
    virtual int ReqQryCombPosition(CFTDKorvReqQryCombPositionField* pReqQryCombPosition,
                                   int nRequestID) = 0;
    virtual int ReqQryCombPositionDetail(
        CFTDKorvReqQryCombPositionDetailField* pReqQryCombPositionDetail, int nRequestID) = 0;
    virtual int ReqQryCombStrategyInfo(
        CFTDKorvReqQryCombStrategyInfoField* pReqQryCombStrategyInfo, int nRequestID) = 0;
    virtual int ReqQryInvestorCombMargin(
        CFTDKorvReqQryInvestorCombMarginField* pReqQryInvestorCombMargin, int nRequestID) = 0;
    virtual int ReqCombExeOrderInsert(CFTDKorvReqCombExeOrderInsertField* pReqCombExeOrderInsert,
                                      int nRequestID) = 0;
    virtual int ReqCombExeOrderAction(CFTDKorvReqCombExeOrderActionField* pReqCombExeOrderAction,
                                      int nRequestID) = 0;
    virtual int ReqQryCombExeOrder(CFTDKorvReqQryCombExeOrderField* pReqQryCombExeOrder,
                                   int nRequestID) = 0;
    // The certificate exchange; answered by OnRspDSUserCertification, whose certificate carries
    // the recipient key of the terminal information.
    virtual int ReqDSUserCertification(CFTDKorvDSUserInfoField* pDSUserInfo, int nRequestID) = 0;
    // A relayed terminal's information; -3 before a successful certificate exchange.
    virtual int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField* pDSProxySubmitData,
                                     int nRequestID) = 0;

protected:
    // Ended only through Release.
    ~CKorvFtdcTraderApi() = default;
};
