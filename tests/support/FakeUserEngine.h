// A stand-in for the user-API engine behind the facades: every call is written to a journal
// shared by the engines of a test, with the engine's name, so routing can be checked without a
// network; the callback object it is given can be driven directly.
#pragma once

#include "korvuserapi/FacadeRelease.h"
#include "korvuserapi/KorvFtdcUserApi.h"
#include "korvuserapi/ReleaseWake.h"
#include "platform/OsThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korv_test {

struct TEngineCall {
    std::string engine;
    std::string op;
    long value = 0;               // request ID, Init value, timeout, topic...
    const void* record = nullptr; // the record pointer passed on, if any
    std::string detail;           // further arguments, where there are some
};

class CEngineJournal {
public:
    void Add(TEngineCall call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<TEngineCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<TEngineCall> Of(const std::string& op) const {
        std::vector<TEngineCall> found;
        for (const TEngineCall& call : Calls()) {
            if (call.op == op) {
                found.push_back(call);
            }
        }
        return found;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TEngineCall> m_calls;
};

class CFakeUserEngine final : public CKorvFtdcUserApi {
public:
    CFakeUserEngine(std::string name, std::string flowPath, CEngineJournal& journal)
        : m_name(std::move(name)), m_flowPath(std::move(flowPath)), m_journal(journal) {}

    const std::string& Name() const { return m_name; }
    const std::string& FlowPath() const { return m_flowPath; }
    CKorvFtdcUserSpi* Spi() const { return m_pSpi; }

    // What every request returns.
    int m_nResult = 0;
    std::string m_tradingDay = "20261215";
    // Copies of the query logins received, taken during the call.
    std::vector<CFTDKorvReqUserLoginField> m_queryLogins;
    // Runs inside Release, before the engine is gone.
    std::function<void()> m_onRelease;
    // Runs inside Join.
    std::function<void()> m_onJoin;
    // Runs inside GetTradingDay.
    std::function<void()> m_onGetTradingDay;
    // The steps before Release are journalled only when asked for.
    bool m_bJournalReleaseSteps = false;
    // Runs inside each step before Release, with its name.
    std::function<void(const std::string&)> m_onReleaseStep;
    // While set, the flush is still under way, as a reactor inside a callback keeps it; the end
    // wakes the finish, as a reactor's answer does.
    std::atomic<bool> m_bFlushHeld{false};
    void EndFlush() {
        m_bFlushHeld.store(false);
        WakeRelease();
    }
    // An event of this engine that a finish waits for, as a flush answer or a loop's end is.
    void WakeRelease() {
        if (m_releaseWake) {
            m_releaseWake->Wake();
        }
    }
    // How often a finish has looked whether the flush is still under way.
    int FlushLooks() const { return m_nFlushLooks.load(); }
    // While set, the engine's threads go on after they were asked to stop, as one inside a
    // callback that does not return; the end wakes the finish, as a loop's end does.
    std::atomic<bool> m_bThreadsRunning{false};
    void EndThreads() {
        m_bThreadsRunning.store(false);
        WakeRelease();
    }

    void Release() override {
        Add("Release");
        if (m_onRelease) {
            m_onRelease();
        }
        delete this;
    }
    void Init(int nCreatePipe) override { Add("Init", nCreatePipe); }
    int Join() override {
        Add("Join");
        if (m_onJoin) {
            m_onJoin();
        }
        return m_nResult;
    }
    const char* GetTradingDay() override {
        Add("GetTradingDay");
        if (m_onGetTradingDay) {
            m_onGetTradingDay();
        }
        return m_tradingDay.c_str();
    }
    void RegisterFront(char* psz) override { Add("RegisterFront", 0, psz); }
    void RegisterQryFront(char* psz) override { Add("RegisterQryFront", 0, psz); }
    void RegisterNameServer(char* psz) override { Add("RegisterNameServer", 0, psz); }
    void RegisterSpi(CKorvFtdcUserSpi* pSpi) override {
        Add("RegisterSpi");
        m_pSpi = pSpi;
    }
    void SubscribeTopic(int nTopicID, int nResumeType) override {
        Add("SubscribeTopic", nTopicID * 100 + nResumeType);
    }
    void SubscribePrivateTopic(int n) override { Add("SubscribePrivateTopic", n); }
    void SubscribePublicTopic(int n) override { Add("SubscribePublicTopic", n); }
    void SubscribeUserTopic(int n) override { Add("SubscribeUserTopic", n); }
    void SubscribeForQuoteTopic(int n) override { Add("SubscribeForQuoteTopic", n); }
    int SubMarketData(char* pp[], int nCount, int nRequestID) override {
        Add("SubMarketData", nRequestID * 100 + nCount, pp);
        return m_nResult;
    }
    int UnSubMarketData(char* pp[], int nCount, int nRequestID) override {
        Add("UnSubMarketData", nRequestID * 100 + nCount, pp);
        return m_nResult;
    }
    void SetHeartbeatTimeout(unsigned int timeout) override {
        Add("SetHeartbeatTimeout", static_cast<long>(timeout));
    }
    int OpenRequestLog(const char* psz) override { return Add("OpenRequestLog", 0, psz); }
    int OpenResponseLog(const char* psz) override { return Add("OpenResponseLog", 0, psz); }
    int ReqUserLogin(CFTDKorvReqUserLoginField* p, int nRequestID) override {
        return Add("ReqUserLogin", nRequestID, p);
    }
    int ReqQueryUserLogin(CFTDKorvReqUserLoginField* p, int nRequestID) override {
        if (p != nullptr) {
            m_queryLogins.push_back(*p);
        }
        return Add("ReqQueryUserLogin", nRequestID, p);
    }
    int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField* p,
                                CFTDKorvDSProxyUserCertInField*, CFTDKorvDSProxyUserCertOutField*,
                                int nRequestID) override {
        return Add("RegisterDSProxyUserCert", nRequestID, p);
    }
#define KORV_REQUEST(Name, Record, Tid, Topic, Logged) \
    int Name(Record* p, int nRequestID) override { return Add(#Name, nRequestID, p); }
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST
    int ReqDSUserCertification(CFTDKorvDSUserInfoField* p, int nRequestID) override {
        return Add("ReqDSUserCertification", nRequestID, p);
    }
    int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField* p, int nRequestID) override {
        return Add("ReqDSProxySubmitInfo", nRequestID, p);
    }
    int ReqDSOfflineInfo(CFTDKorvDSOfflineInfoField* p, int nRequestID) override {
        return Add("ReqDSOfflineInfo", nRequestID, p);
    }

protected:
    void WakeOnReleaseEvents(const std::shared_ptr<CReleaseWake>& wake) override {
        m_releaseWake = wake;
    }
    void BeginRelease() override { AddReleaseStep("BeginRelease"); }
    void AskFlush() override { AddReleaseStep("AskFlush"); }
    bool FlushPending() const override {
        m_nFlushLooks.fetch_add(1);
        return m_bFlushHeld.load();
    }
    bool AskStop() override {
        AddReleaseStep("AskStop");
        return true;
    }
    bool ThreadsEnded() override {
        if (m_bThreadsRunning.load()) {
            return false;
        }
        AddReleaseStep("ThreadsEnded");
        return true;
    }

private:
    ~CFakeUserEngine() = default;

    void AddReleaseStep(const char* op) {
        if (m_onReleaseStep) {
            m_onReleaseStep(op);
        }
        if (m_bJournalReleaseSteps) {
            Add(op);
        }
    }

    int Add(const char* op, long value = 0, const void* record = nullptr) {
        m_journal.Add({m_name, op, value, record, {}});
        return m_nResult;
    }

    std::string m_name;
    std::string m_flowPath;
    CEngineJournal& m_journal;
    CKorvFtdcUserSpi* m_pSpi = nullptr;
    mutable std::atomic<int> m_nFlushLooks{0};
    std::shared_ptr<CReleaseWake> m_releaseWake;
};

// While it lives, the calling thread counts as one of the library's own, as an engine's thread
// does.
class CAsCallbackThread {
public:
    CAsCallbackThread() : m_saved(varno_nkt::COsThread::CurrentThreadIsOwn()) {
        varno_nkt::COsThread::MarkCurrentThreadOwn(true);
    }
    ~CAsCallbackThread() { varno_nkt::COsThread::MarkCurrentThreadOwn(m_saved); }
    CAsCallbackThread(const CAsCallbackThread&) = delete;
    CAsCallbackThread& operator=(const CAsCallbackThread&) = delete;

private:
    bool m_saved;
};

// A Release begun on an engine's callback thread: a held engine's flush stays under way, as its
// reactor would keep it, until the callback has returned; each watched engine notes, when it is freed, whether
// that happened on the thread that made this object. Freed() counts last, so a test that has
// waited for it may end: the finisher touches nothing of the test after it.
class CReleaseFromCallback {
public:
    void HoldFlush(CFakeUserEngine& engine) {
        engine.m_bFlushHeld.store(true);
        m_held.push_back(&engine);
    }
    void Watch(CFakeUserEngine& engine) {
        engine.m_onRelease = [this] {
            if (std::this_thread::get_id() == m_maker) {
                m_freedOnMaker.store(true);
            }
            m_freed.fetch_add(1);
        };
    }
    void CallbackReturned() {
        for (CFakeUserEngine* engine : m_held) {
            engine->EndFlush();
        }
    }
    int Freed() const { return m_freed.load(); }
    bool AnyFreedOnMaker() const { return m_freedOnMaker.load(); }

private:
    const std::thread::id m_maker = std::this_thread::get_id();
    std::vector<CFakeUserEngine*> m_held;
    std::atomic<bool> m_freedOnMaker{false};
    std::atomic<int> m_freed{0};
};

} // namespace korv_test
