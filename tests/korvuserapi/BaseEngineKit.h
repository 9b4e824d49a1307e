// A small engine on the engine base for tests: plain senders for the request table, a dispatcher
// that records what reaches it (and what the engine's bookkeeping looked like at that moment), a
// terminal-information submission whose result the test sets, and fixed identities on request.
#pragma once

#include "event/SelectReactor.h"
#include "ftdfield/FtdData.h"
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/FtdcUserSubscriber.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korv_test {

// Each entry is one package that DispatchPackage let through. Its header values are copied out,
// and the trading day and topic-1 limits are read before any handling of this package, so a test
// sees the bookkeeping as it stood when the package arrived.
struct TDispatched {
    uint32_t tid;
    int topic;
    uint32_t sequenceNo;
    int requestId;
    char chain;
    // Seen at dispatch time: the resume record's trading day and the topic-1 limits.
    std::string tradingDay;
    int tradeWindow;
    int tradePerSecond;
};

// The engine base is built over a new CSelectReactor, and the market-data flag is passed straight
// on. Every request in the request table becomes a plain send, and the DS calls are fixed stubs.
class CBaseTestEngine : public CFtdcUserApiImplBase {
public:
    CBaseTestEngine(const std::string& flowPath, const std::string& name, bool marketData = false)
        : CFtdcUserApiImplBase(new varno_nkt::CSelectReactor(), flowPath.c_str(), name.c_str(),
                               marketData) {}

    // The subscription calls always return 0, log opening always returns -1, and each DS call
    // below always returns -3, so none of them reaches a flow.
    int SubMarketData(char**, int, int) override { return 0; }
    int UnSubMarketData(char**, int, int) override { return 0; }
    int OpenRequestLog(const char*) override { return -1; }
    int OpenResponseLog(const char*) override { return -1; }
    int RegisterDSProxyUserCert(CFTDKorvDSProxyCheckUserInfoField*, CFTDKorvDSProxyUserCertInField*,
                                CFTDKorvDSProxyUserCertOutField*, int) override {
        return -3;
    }
    int ReqDSUserCertification(CFTDKorvDSUserInfoField*, int) override { return -3; }
    int ReqDSProxySubmitInfo(CFTDKorvDSProxySubmitDataField*, int) override { return -3; }
    int ReqDSOfflineInfo(CFTDKorvDSOfflineInfoField*, int) override { return -3; }

// Each entry of UserApiRequests.def expands to an override that sends its record with that entry's
// TID and topic. The Logged argument is unused here, so nothing is written to a request log.
#define KORV_REQUEST(Name, Record, Tid, Topic, Logged)            \
    int Name(Record* pRecord, int nRequestID) override {          \
        return Send(pRecord, nRequestID, Tid, Topic);             \
    }
#include "korvuserapi/UserApiRequests.def"
#undef KORV_REQUEST

    // While withhold is set, it returns 0 and records nothing. Otherwise the snapshot is taken
    // first, TID 0x5002 goes to OnDissemination, and TID 0x5011 has its login and info records
    // decoded and passed to OnRspUserLogin with isLast true. Only after that is the package
    // recorded, and 1 is returned.
    int DispatchPackage(varno_nkt::CFTDCPackage* package, int topic) override {
        if (withhold.load()) {
            return 0;
        }
        // FindSubscriber(1) is dereferenced without a check, so the base must already hold a
        // topic-1 subscriber before any package is dispatched.
        TDispatched d{package->GetTransactionId(), topic, package->GetSequenceNo(),
                      package->GetRequestID(), package->GetChain(), GetTradingDay(),
                      FindSubscriber(1)->GetWindow(), FindSubscriber(1)->GetPerSecond()};
        if (d.tid == 0x5002) {
            OnDissemination(package);
        }
        if (d.tid == 0x5011 && m_pSpi != nullptr) {
            CFTDKorvRspUserLoginField login;
            CFTDKorvRspInfoField info;
            package->GetSingleField(&FtdDescribe<CFTDKorvRspUserLoginField>(), &login);
            package->GetSingleField(&FtdDescribe<CFTDKorvRspInfoField>(), &info);
            m_pSpi->OnRspUserLogin(&login, &info, d.requestId, true);
        }
        // The mutex is taken only for the append, so the callbacks above run without it, and a
        // waiter wakes only once the package's handling is done.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dispatched.push_back(d);
        m_changed.notify_all();
        return 1;
    }

    // Each call is counted, whatever the result; the answer is whatever the test last stored in
    // submissionSucceeds.
    bool ReqDSSubmitLocalSystemInfo(int) override {
        ++submissions;
        return submissionSucceeds.load();
    }

    // Waits until a package of this TID (and topic, when not -1) was dispatched; the first one.
    bool WaitDispatched(uint32_t tid, TDispatched* out = nullptr, int topic = -1, size_t nth = 0,
                        int ms = 5000) {
        // The predicate rescans the whole list on every notification and returns false if the
        // timeout passes first. Example: tid 0x5011 with nth 1 waits for the second 0x5011 entry
        // on any topic.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            size_t seen = 0;
            for (const TDispatched& d : m_dispatched) {
                // Because && short-circuits, seen only advances on entries that match both tid and
                // topic, so nth counts matching entries from zero.
                if (d.tid == tid && (topic == -1 || d.topic == topic) && seen++ == nth) {
                    if (out != nullptr) {
                        *out = d;
                    }
                    return true;
                }
            }
            return false;
        });
    }
    // This counts matching entries across every topic and takes the same mutex as the dispatch
    // append.
    size_t CountDispatched(uint32_t tid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const TDispatched& d : m_dispatched) {
            n += d.tid == tid ? 1 : 0;
        }
        return n;
    }

    // Fixed identities; empty: the engine's own.
    std::string fixedMac;
    std::string fixedDiskSerial;
    // Dispatch says it did not deliver, as an engine does once Release has begun.
    std::atomic<bool> withhold{false};
    std::atomic<int> submissions{0};
    std::atomic<bool> submissionSucceeds{false};

    // With a fixed value, the string is copied with its terminator and its length is returned, so
    // out needs room for size plus one. An empty string falls back to the base's own lookup.
    int GetMacAddress(char* out) override {
        if (fixedMac.empty()) {
            return CFtdcUserApiImplBase::GetMacAddress(out);
        }
        strcpy(out, fixedMac.c_str());
        return static_cast<int>(fixedMac.size());
    }
    int GetDiskSerialNumber(char* out) override {
        if (fixedDiskSerial.empty()) {
            return CFtdcUserApiImplBase::GetDiskSerialNumber(out);
        }
        strcpy(out, fixedDiskSerial.c_str());
        return static_cast<int>(fixedDiskSerial.size());
    }

private:
    template <class R>
    int Send(R* record, int requestId, uint32_t tid, int topic) {
        // m_reqPackage is shared by every request, so it is prepared and filled under m_reqMutex.
        // Chain 'L' makes each request a single, last package.
        varno_nkt::CLockGuard guard(m_reqMutex);
        m_reqPackage.PreparePackage(tid, 'L');
        m_reqPackage.SetRequestID(requestId);
        // A byte copy of the caller's record is appended, not the record itself.
        R copy;
        memcpy(&copy, record, sizeof copy);
        AppendRecord(FtdDescribe<R>(), &copy);
        // Topic 1 goes to the dialog flow; any other topic goes to the query dialog flow.
        return topic == 1 ? RequestToDialogFlow() : RequestToQryDialogFlow();
    }

    // m_mutex guards m_dispatched, and m_changed is notified after each append so that
    // WaitDispatched rescans.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TDispatched> m_dispatched;
};

} // namespace korv_test
