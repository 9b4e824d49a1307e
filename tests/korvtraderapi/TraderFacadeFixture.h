// A trading facade over two fake engines, and an application callback object that records what
// reaches it.
#pragma once

#include "KorvFtdcTraderApi.h"
#include "support/FakeUserEngine.h"
#include "korvtraderapi/FtdcTraderApiImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korv_test {

// One recorded callback. Only the addresses of the record and the response information are kept,
// so a test can compare them with what an engine passed but must not read through them after the
// call returns.
struct TSpiCall {
    std::string name;
    const void* record = nullptr;
    const void* info = nullptr;
    long value = 0; // request ID, reason, time lapse or topic
    bool last = false;
};

// Each override appends one TSpiCall under m_mutex, so callbacks arriving on engine threads do not
// race with each other or with a test reading Calls().
class CRecordingTraderSpi : public CKorvFtdcTraderSpi {
public:
    // Returns a copy taken under the lock, so the caller can walk it while further callbacks keep
    // being appended.
    std::vector<TSpiCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Runs inside OnFrontConnected.
    std::function<void()> m_onFrontConnected;

    // The call is recorded before the hook runs, so a hook that reads Calls() already sees this
    // connection.
    void OnFrontConnected() override {
        Add({"OnFrontConnected"});
        if (m_onFrontConnected) {
            m_onFrontConnected();
        }
    }
    void OnQryFrontConnected() override { Add({"OnQryFrontConnected"}); }
    void OnFrontDisconnected(int n) override { Add({"OnFrontDisconnected", nullptr, nullptr, n}); }
    void OnQryFrontDisconnected(int n) override {
        Add({"OnQryFrontDisconnected", nullptr, nullptr, n});
    }
    void OnHeartBeatWarning(int n) override { Add({"OnHeartBeatWarning", nullptr, nullptr, n}); }
    // Topic and sequence number are packed into one value, e.g. topic 4 and number 12 give 4012;
    // this stays unambiguous only while the number is below 1000.
    void OnPackageStart(int t, int n) override {
        Add({"OnPackageStart", nullptr, nullptr, t * 1000L + n});
    }
    void OnPackageEnd(int t, int n) override {
        Add({"OnPackageEnd", nullptr, nullptr, t * 1000L + n});
    }
// Each row of UserSpiCallbacks.def expands, through KORV_TRADER_ROW, into one override that
// records its own name via #Name. The four shapes differ only in which of record, response
// information, request ID and last flag the callback carries. They are undefined right after the
// include.
#define KORV_SPI_RSP(Name, Record, Tid)                                                      \
    KORV_TRADER_ROW(Name, void Name(Record* p, CFTDKorvRspInfoField* i, int n, bool b) override { \
        Add({#Name, p, i, n, b});                                                            \
    })
#define KORV_SPI_RTN(Name, Record, Tid) \
    KORV_TRADER_ROW(Name, void Name(Record* p) override { Add({#Name, p}); })
#define KORV_SPI_ERRRTN(Name, Record, Tid) \
    KORV_TRADER_ROW(Name, void Name(Record* p, CFTDKorvRspInfoField* i) override { Add({#Name, p, i}); })
#define KORV_SPI_INFO(Name, Tid)                                                   \
    KORV_TRADER_ROW(Name, void Name(CFTDKorvRspInfoField* i, int n, bool b) override { \
        Add({#Name, nullptr, i, n, b});                                            \
    })
#include "korvuserapi/UserSpiCallbacks.def"
#undef KORV_SPI_RSP
#undef KORV_SPI_RTN
#undef KORV_SPI_ERRRTN
#undef KORV_SPI_INFO

private:
    void Add(TSpiCall call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<TSpiCall> m_calls;
};

// Installs fake engines for every facade created while it lives.
class CFakeTraderEngines {
public:
    // Saves the hooks in force, then points s_current here before installing the fakes, so each
    // facade created afterwards gets engines recorded in this object. The last hook is left empty.
    CFakeTraderEngines() {
        m_saved = korv_trader::TraderEngineHooks();
        s_current = this;
        korv_trader::TraderEngineHooks() = {&Create, &SetFlowControl, &ShareToldFailures, nullptr};
    }
    // Restores the hooks saved at construction. Since s_current is a single static, only the most
    // recently constructed instance receives engines.
    ~CFakeTraderEngines() {
        korv_trader::TraderEngineHooks() = m_saved;
        s_current = nullptr;
    }
    CFakeTraderEngines(const CFakeTraderEngines&) = delete;
    CFakeTraderEngines& operator=(const CFakeTraderEngines&) = delete;

    CEngineJournal journal;
    // The engines of the last facade created, by name.
    std::map<std::string, CFakeUserEngine*> engines;

private:
    // A later facade overwrites the entries under the same names. Callers must therefore look up a
    // facade's engines before creating the next one, as THeldFacade and Make do.
    static CKorvFtdcUserApi* Create(const char* pszFlowPath, const char* pszName) {
        auto* engine = new CFakeUserEngine(pszName, pszFlowPath, s_current->journal);
        s_current->engines[pszName] = engine;
        return engine;
    }
    // Journals the call under the engine's name, with the topic as value and the two limits as
    // text. For example, topic 4 with 7 per second and window 3 gives value 4 and detail "7 3".
    static void SetFlowControl(CKorvFtdcUserApi* pEngine, int topic, int perSecond, int window) {
        auto* engine = static_cast<CFakeUserEngine*>(pEngine);
        s_current->journal.Add({engine->Name(), "SetFlowControl", topic, nullptr,
                                std::to_string(perSecond) + " " + std::to_string(window)});
    }

    // Fake engines make no connection attempts, so there is nothing to share.
    static void ShareToldFailures(CKorvFtdcUserApi*, CKorvFtdcUserApi*) {}

    static inline CFakeTraderEngines* s_current = nullptr;
    korv_trader::TTraderEngineHooks m_saved{};
};

class TraderFacadeTest : public ::testing::Test {
protected:
    void SetUp() override { Make(); }
    // A facade on "flow/", with its two fake engines.
    void Make() {
        api = CKorvFtdcTraderApi::CreateFtdcTraderApi("flow/");
        trader = fakes.engines.at("TraderApi");
        query = fakes.engines.at("QryApi");
        engineSpi = trader->Spi();
    }
    // Tests that release the facade themselves set api to nullptr so it is not released twice.
    void TearDown() override {
        if (api != nullptr) {
            api->Release();
        }
    }
    // Calls seen by one engine, in order, by operation name.
    std::vector<std::string> OpsOf(const std::string& engine) const {
        std::vector<std::string> ops;
        for (const TEngineCall& call : fakes.journal.Calls()) {
            if (call.engine == engine) {
                ops.push_back(call.op);
            }
        }
        return ops;
    }
    // Every call, in order, as the engine's initial and the operation: "T Release".
    std::vector<std::string> Ops() const {
        std::vector<std::string> ops;
        for (const TEngineCall& call : fakes.journal.Calls()) {
            // "TraderApi" becomes "T" and "QryApi" becomes "Q".
            ops.push_back(call.engine.substr(0, 1) + " " + call.op);
        }
        return ops;
    }
    // Declared first, so it is destroyed last, after the facade has been released and the other
    // members are gone.
    CFakeTraderEngines fakes;
    CKorvFtdcTraderApi* api = nullptr;
    CFakeUserEngine* trader = nullptr;
    CFakeUserEngine* query = nullptr;
    CKorvFtdcUserSpi* engineSpi = nullptr;
    // Not registered by the fixture; tests that need it call RegisterSpi themselves.
    CRecordingTraderSpi app;
};

} // namespace korv_test
