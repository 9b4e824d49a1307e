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
class KORV_API_EXPORT CKorvFtdcMduserSpi {
public:
    virtual void OnFrontConnected() {}
    virtual void OnFrontDisconnected(int /*nReason*/) {}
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

// The market-data facade: created with CreateFtdcMduserApi, ended with Release; one connection
// with its own thread. The Req... operations send their record as one request and return at
// once: 0 queued (the answer arrives as the matching OnRsp... with the same nRequestID), -1 no
// session (not connected yet or lost), nothing sent; a session is all a request needs, a login
// is not. The market-data login submits no terminal information. Depth market data arrive as
// OnRtnDepthMarketData on the market-data topics subscribed with SubscribeMarketDataTopic; the
// front tells which topic number carries them.
// A queued request is sent by the connection's thread. When memory runs out on that thread, it
// ends ("RuntimeError:Thread ended by uncaught exception ..." on standard output, no callback):
// requests and subscriptions queued shortly before, or in the callback that ran out, may not have
// been sent, and the Req... operations return -1 from then on.
// Requests may be called from several application threads at once, and from callbacks; they have
// no per-second or unanswered limits. A connection that cannot be made or is lost is tried again
// 5 seconds later.
class KORV_API_EXPORT CKorvFtdcMduserApi {
public:
    // pszFlowPath prefixes the names of the counter and resume files the library keeps
    // ("<pszFlowPath>MduserApiresume.con", ...); its folder must exist. Null when memory runs out,
    // with the line "RuntimeError:Can not create api, out of memory ...". No call of the library
    // lets an exception out: one that runs out of memory prints "RuntimeError:Can not complete
    // call, out of memory ..." and fails as it fails for any reason (a request -1, Join 1,
    // GetTradingDay ""); an Init that does prints "RuntimeError:Can not start the engine's
    // thread ..." and leaves its connection unstarted, its requests returning -1.
    static CKorvFtdcMduserApi* CreateFtdcMduserApi(const char* pszFlowPath);
    // The library's banner, the same as the trading library's; sets 2 and 5. Needs no facade.
    static const char* GetVersion(int& nMajorVersion, int& nMinorVersion);

    // Ends the facade. From its start no callback starts, every request returns -1 and sends
    // nothing, and GetTradingDay gives an empty text. Requests accepted before still reach a
    // front that reads them, for 3 seconds at most; then the connection is closed and its
    // thread joined.
    // From an application thread, Release returns once all that is done, and what the facade
    // holds is freed before it returns: an answer being delivered when it began is finished
    // first, and a Join waiting meanwhile returns. It waits 6 seconds at most: a callback of
    // this facade that is still running then is left to return, no other callback follows, and
    // the library frees the rest once it has returned (the callback object must outlive that
    // callback).
    // From a callback of any facade of either library, this one's or another's, Release returns
    // at once; no callback of this facade follows, not even the rest of that answer. The rest
    // finishes on a thread of the library once that callback has returned; a slow callback of
    // one facade holds up no other facade's end. Join returns once that rest is done. A normal
    // end of the process (return from main, exit) waits for that rest, 6 seconds at most,
    // unless it is begun inside a callback; a child process forked meanwhile does not.
    // A callback thread is known as the library's by a mark of its own, not by its name: a
    // callback may rename its thread, and a thread that the application starts from a callback
    // is an application thread (it starts with the library's signal mask: see Init).
    // A second Release made in a callback returns at once, and from its return on no callback
    // of this facade follows; one made on an application thread, whenever it comes (also from
    // a barrier that two threads leave together), returns, as Join does, once the connection's
    // thread has ended. Do not hold a lock that a callback waits for while calling Release from
    // an application thread: it waits for the callback in progress.
    // The facade object itself is never freed: it stays, a stopped shell of about 400 bytes,
    // for the life of the process, and the pointer stays safe to call from any thread while
    // Release runs and after it. A call that comes before the facade is stopped is served, and
    // Release waits for it; any later one returns at once: every request -1, GetTradingDay "",
    // the registrations, subscription and Init nothing, Join 0 and Release nothing more (once
    // a rest left to the library is done).
    // In a child process forked after this facade was created, the facade is a stopped shell:
    // every request returns -1, GetTradingDay gives "", Release and Join (0) return at once,
    // and nothing of the parent's threads, connections or files is touched. The child may
    // create and use new facades of either library.
    virtual void Release() = 0;
    // Starts the connection; it connects, and reconnects after a loss, by itself.
    // The library's threads block the asynchronous signals. A child forked in a callback starts
    // with the signal mask that the calling thread has now, and ends, with status 0 and nothing
    // run on the way out, as soon as the callback returns in it. A thread started in a callback,
    // or a program started there with posix_spawn, starts with the library's mask unless it is
    // given one (pthread_sigmask, posix_spawnattr_setsigmask).
    virtual void Init() = 0;
    // Blocks until the connection's thread ends, which only a Release brings about: 0 after a
    // normal end, 1 when it cannot wait. Once a Release has begun it returns 0 when that
    // callback has returned, the thread has ended and the library has freed the connection (its
    // "win CloseHandle" line comes before), whenever it is called; then the application may
    // free its callback object. Called in a callback of any facade, this one's included, it
    // cannot wait for a thread that may be its own or one that the end waits for: 1 at once
    // while that end is not done, 0 after.
    virtual int Join() = 0;
    // The trading day of the last login ("YYYYMMDD"), or empty.
    virtual const char* GetTradingDay() = 0;
    // A front as "tcp://host:port" or "ssl://host:port" (dotted IPv4 host); before Init. A
    // "udp://host:port" front has no connection to make: it is reported connected
    // (OnFrontConnected) although nothing may listen there. It receives on port + 1 of every
    // local address, so one client of it runs on a machine: a connection whose port is taken
    // prints "udp bind fail" once and is tried again every 5 s. When nothing listens there, the
    // next request sent is lost to the host's refusal and the session ends at the heartbeat
    // time-out (0x2001); with nothing sent before the refusal arrives, it ends at once (0x1001).
    // A front or name server registered after Init, from any thread, counts from the
    // connection's next attempt on; a session already connected goes on as it is.
    virtual void RegisterFront(char* pszFrontAddress) = 0;
    virtual void RegisterNameServer(char* pszNsAddress) = 0;
    // The callback object; not owned, null stops the callbacks. Before Init; one given later,
    // from any thread, takes the callbacks from the next one on.
    virtual void RegisterSpi(CKorvFtdcMduserSpi* pSpi) = 0;
    // A topic that carries depth market data, with its resume type: 0 from the start of the
    // trading day, 1 from where this flow path left off, 2 only what is new. Normally before
    // Init; one made later, from any thread, counts from the next session on, and the session
    // that stands hands that topic's packages on uncounted.
    virtual void SubscribeMarketDataTopic(int nTopicID, int nResumeType) = 0;
    // Seconds without data from the front (at least 4) after which the connection is dropped
    // and made again.
    virtual void SetHeartbeatTimeout(unsigned int timeout) = 0;
    // The login; answered by OnRspUserLogin. Call it again after every OnFrontConnected.
    virtual int ReqUserLogin(CFTDKorvReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
    virtual int ReqUserLogout(CFTDKorvReqUserLogoutField* pReqUserLogout, int nRequestID) = 0;
    // One instrument, ExchangeID and StockCode of the record; answered by OnRspSubMarketData.
    virtual int ReqSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData, int nRequestID) = 0;
    virtual int ReqUnSubMarketData(CFTDKorvSubMarketDataField* pSubMarketData,
                                   int nRequestID) = 0;
    // ppInstrumentID holds nCount zero-terminated instruments; the first character of each is
    // its exchange (ExchangeID), the rest its code (StockCode, at most 10 characters): "110000001"
    // is code 10000001 of exchange '1'. Always 0, also without a session, when nothing is sent:
    // subscribe after the login.
    virtual int SubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) = 0;
    virtual int UnSubMarketData(char* ppInstrumentID[], int nCount, int nRequestID) = 0;

protected:
    // Ended only through Release.
    ~CKorvFtdcMduserApi() = default;
};
