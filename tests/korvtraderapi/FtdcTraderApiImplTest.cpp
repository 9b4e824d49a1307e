// The trading facade's routing of operations to its two engines, and its forwarding of the
// engines' callbacks to the application.
#include "korvtraderapi/TraderFacadeFixture.h"
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/FtdcUserSubscriber.h"
#include "korvuserapi/UserFlowTexts.h"
#include "platform/OsThread.h"
#include "support/ChildProcess.h"
#include "support/FilePermissions.h"
#include "support/OutputText.h"
#include "support/ReactorRunner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>
#include <sys/stat.h>

namespace korv_test {
namespace {

enum EEngine { kTrader, kQuery };

struct TRouteRow {
    const char* op;
    EEngine engine;
    // Calls the operation through the exported interface with request ID 42; returns the result
    // and the record it passed.
    std::function<int(CKorvFtdcTraderApi*, const void**)> call;
    std::ptrdiff_t slot; // place in the exported interface's table of operations
};

// Index of a virtual operation in its class's table (the Itanium C++ ABI keeps 1 + the byte
// offset in a pointer to a virtual member).
template <class M>
std::ptrdiff_t SlotOf(M member) {
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(raw) == sizeof(member), "unexpected member pointer layout");
    std::memcpy(&raw, &member, sizeof(raw));
    return (raw.ptr & 1) ? static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void*)) : -1;
}

#define ROUTE(Op, Record, Engine)                                                    \
    TRouteRow {                                                                      \
        #Op, Engine,                                                                 \
            [](CKorvFtdcTraderApi* api, const void** record) {                      \
                static Record r;                                                     \
                *record = &r;                                                        \
                return api->Op(&r, 42);                                              \
            },                                                                       \
            SlotOf(&CKorvFtdcTraderApi::Op)                                          \
    }

// The requests in the order of the exported interface (its slots 16 to 53), with the engine each
// must reach.
const std::vector<TRouteRow>& RequestRoutes() {
    static const std::vector<TRouteRow> rows = {
        ROUTE(ReqUserLogin, CFTDKorvReqUserLoginField, kTrader),
        ROUTE(ReqUserLogout, CFTDKorvReqUserLogoutField, kTrader),
        ROUTE(ReqPasswordUpdate, CFTDKorvReqPasswordUpdateField, kTrader),
        ROUTE(ReqOrderInsert, CFTDKorvReqOrderInsertField, kTrader),
        ROUTE(ReqOrderAction, CFTDKorvReqOrderActionField, kTrader),
        ROUTE(ReqExeOrderInsert, CFTDKorvReqExeOrderInsertField, kTrader),
        ROUTE(ReqExeOrderAction, CFTDKorvReqExeOrderActionField, kTrader),
        ROUTE(ReqCoverInsert, CFTDKorvReqCoverInsertField, kTrader),
        ROUTE(ReqQuote, CFTDKorvReqQuoteField, kTrader),
        ROUTE(ReqInquiry, CFTDKorvReqInquiryField, kTrader),
        ROUTE(ReqQryProduct, CFTDKorvReqQryProductField, kQuery),
        ROUTE(ReqQryStock, CFTDKorvReqQryStockField, kQuery),
        ROUTE(ReqQryOrder, CFTDKorvReqQryOrderField, kQuery),
        ROUTE(ReqQryTrade, CFTDKorvReqQryTradeField, kQuery),
        ROUTE(ReqQryExeOrder, CFTDKorvReqQryExeOrderField, kQuery),
        ROUTE(ReqQryCover, CFTDKorvReqQryCoverField, kQuery),
        ROUTE(ReqQryQuote, CFTDKorvReqQryQuoteField, kQuery),
        ROUTE(ReqQryInquiry, CFTDKorvReqQryInquiryField, kQuery),
        ROUTE(ReqQryUserInvestor, CFTDKorvReqQryUserInvestorField, kQuery),
        ROUTE(ReqQryInvestorAccount, CFTDKorvReqQryInvestorAccountField, kQuery),
        ROUTE(ReqQryInvestorPosition, CFTDKorvReqQryInvestorPositionField, kQuery),
        ROUTE(ReqQryInvestorFee, CFTDKorvReqQryInvestorFeeField, kQuery),
        ROUTE(ReqQryInvestorMargin, CFTDKorvReqQryInvestorMarginField, kQuery),
        ROUTE(ReqQryPositionLimit, CFTDKorvReqQryPositionLimitField, kQuery),
        ROUTE(ReqQryBuyLimit, CFTDKorvReqQryBuyLimitField, kQuery),
        ROUTE(ReqQryCoverInfo, CFTDKorvReqQryCoverInfoField, kQuery),
        ROUTE(ReqQryExchangeFee, CFTDKorvReqQryExchangeFeeField, kQuery),
        ROUTE(ReqCombMargin, CFTDKorvReqCombMarginField, kTrader),
        ROUTE(ReqQryCombMargin, CFTDKorvReqQryCombMarginField, kQuery),
        ROUTE(ReqQryCombPosition, CFTDKorvReqQryCombPositionField, kQuery),
        ROUTE(ReqQryCombPositionDetail, CFTDKorvReqQryCombPositionDetailField, kQuery),
        ROUTE(ReqQryCombStrategyInfo, CFTDKorvReqQryCombStrategyInfoField, kQuery),
        ROUTE(ReqQryInvestorCombMargin, CFTDKorvReqQryInvestorCombMarginField, kQuery),
        ROUTE(ReqCombExeOrderInsert, CFTDKorvReqCombExeOrderInsertField, kTrader),
        ROUTE(ReqCombExeOrderAction, CFTDKorvReqCombExeOrderActionField, kTrader),
        ROUTE(ReqQryCombExeOrder, CFTDKorvReqQryCombExeOrderField, kQuery),
        ROUTE(ReqDSUserCertification, CFTDKorvDSUserInfoField, kTrader),
        ROUTE(ReqDSProxySubmitInfo, CFTDKorvDSProxySubmitDataField, kTrader),
    };
    return rows;
}
#undef ROUTE

TEST_F(TraderFacadeTest, EveryRequestReachesItsEngineOnlyWithItsRecordAndResult) {
    trader->m_nResult = -2;
    query->m_nResult = -3;
    for (const TRouteRow& row : RequestRoutes()) {
        SCOPED_TRACE(row.op);
        fakes.journal.Clear();
        const void* record = nullptr;
        const int result = row.call(api, &record);
        const std::vector<TEngineCall> calls = fakes.journal.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].engine, row.engine == kQuery ? "QryApi" : "TraderApi");
        EXPECT_EQ(calls[0].op, row.op);
        EXPECT_EQ(calls[0].value, 42);
        EXPECT_EQ(calls[0].record, record);
        EXPECT_EQ(result, row.engine == kQuery ? -3 : -2);
    }
}

TEST_F(TraderFacadeTest, RegistrationsAndLogsReachTheTradingEngineQueryFrontsTheQueryEngine) {
    char front[] = "tcp://127.0.0.1:1";
    char qryFront[] = "tcp://127.0.0.1:2";
    char ns[] = "tcp://127.0.0.1:3";
    api->RegisterFront(front);
    api->RegisterQryFront(qryFront);
    api->RegisterNameServer(ns);
    api->SubscribePrivateTopic(0);
    api->SubscribePublicTopic(1);
    api->SubscribeUserTopic(2);
    api->SubscribeForQuote(1);
    api->OpenRequestLog("req.log");
    api->OpenResponseLog("rsp.log");
    CFTDKorvDSProxyCheckUserInfoField check;
    CFTDKorvDSProxyUserCertInField in;
    CFTDKorvDSProxyUserCertOutField out;
    trader->m_nResult = -1;
    EXPECT_EQ(api->RegisterDSProxyUserCert(&check, &in, &out, 5), -1);
    EXPECT_EQ(api->GetTradingDay(), trader->GetTradingDay());

    EXPECT_EQ(OpsOf("QryApi"), (std::vector<std::string>{"RegisterSpi", "RegisterFront"}));
    EXPECT_EQ(OpsOf("TraderApi"),
              (std::vector<std::string>{"RegisterSpi", "RegisterFront", "RegisterNameServer",
                                        "SubscribePrivateTopic", "SubscribePublicTopic",
                                        "SubscribeUserTopic", "SubscribeForQuoteTopic",
                                        "OpenRequestLog", "OpenResponseLog",
                                        "RegisterDSProxyUserCert", "GetTradingDay",
                                        "GetTradingDay"}));
    // The query engine is given the query front's own text.
    EXPECT_EQ(fakes.journal.Of("RegisterFront")[1].record, static_cast<void*>(qryFront));
    EXPECT_EQ(fakes.journal.Of("SubscribeForQuoteTopic")[0].value, 1);
}

TEST_F(TraderFacadeTest, LifecycleCallsReachTheirEnginesInOrder) {
    api->SetHeartbeatTimeout(7);
    api->Init();
    trader->m_nResult = 3;
    EXPECT_EQ(api->Join(), 3);
    std::vector<TEngineCall> calls;
    for (const TEngineCall& call : fakes.journal.Calls()) {
        if (call.op != "RegisterSpi") {
            calls.push_back(call);
        }
    }
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].engine + calls[0].op, "TraderApiSetHeartbeatTimeout");
    EXPECT_EQ(calls[1].engine + calls[1].op, "QryApiSetHeartbeatTimeout");
    EXPECT_EQ(calls[0].value, 7);
    EXPECT_EQ(calls[1].value, 7);
    EXPECT_EQ(calls[2].engine + calls[2].op, "TraderApiInit");
    EXPECT_EQ(calls[3].engine + calls[3].op, "QryApiInit");
    // Each engine gets the next value of the start counter; none is 0.
    EXPECT_EQ(calls[3].value, calls[2].value + 1);
    EXPECT_NE(calls[2].value, 0);
    EXPECT_EQ(calls[4].engine + calls[4].op, "TraderApiJoin");

    fakes.journal.Clear();
    api->Release();
    api = nullptr;
    EXPECT_EQ(OpsOf("TraderApi"), std::vector<std::string>{"Release"});
    EXPECT_EQ(OpsOf("QryApi"), std::vector<std::string>{"Release"});
    EXPECT_EQ(fakes.journal.Calls()[0].engine, "TraderApi");
}

// Both engines stop taking requests and callbacks first and then hand over what their flows hold
// in the same rounds, so one budget bounds the whole Release; they are freed last.
TEST_F(TraderFacadeTest, ReleaseFlushesBothEnginesTogetherBeforeFreeingEither) {
    trader->m_bJournalReleaseSteps = true;
    query->m_bJournalReleaseSteps = true;
    trader->m_bFlushHeld.store(true);
    fakes.journal.Clear();
    std::atomic<bool> stoppedEarly{false};
    // The trading engine's flush ends once both were asked and neither was stopped yet.
    std::thread front([this, &stoppedEarly] {
        WaitFor([this] { return fakes.journal.Of("AskFlush").size() == 2; });
        stoppedEarly.store(!fakes.journal.Of("AskStop").empty());
        trader->EndFlush();
    });
    api->Release();
    api = nullptr;
    front.join();
    EXPECT_FALSE(stoppedEarly.load());
    EXPECT_EQ(Ops(), (std::vector<std::string>{"T BeginRelease", "Q BeginRelease", "T AskFlush",
                                               "Q AskFlush", "T AskStop", "Q AskStop",
                                               "T ThreadsEnded", "Q ThreadsEnded", "T Release",
                                               "Q Release"}));
}

// Release on the thread of either engine, as from one of its callbacks, returns at once: both
// engines refuse from then on and no callback reaches the application, not even the rest of the
// answer in hand; flushing, stopping and freeing follow on another thread, once the callback has
// returned (the flush waits for that, as a reactor would).
TEST_F(TraderFacadeTest, ReleaseOnAnEnginesThreadReturnsAtOnceAndFinishesOnAnother) {
    for (const char* name : {"TraderApi", "QryApi"}) {
        SCOPED_TRACE(name);
        if (api == nullptr) {
            Make();
        }
        api->RegisterSpi(&app);
        trader->m_bJournalReleaseSteps = true;
        query->m_bJournalReleaseSteps = true;
        CReleaseFromCallback release;
        // Nothing of the rest is done before the callback has returned.
        release.HoldFlush(*trader);
        release.HoldFlush(*query);
        release.Watch(*trader);
        release.Watch(*query);
        fakes.journal.Clear();
        CKorvFtdcTraderApi* facade = api;
        api = nullptr;
        const size_t before = app.Calls().size();

        {
            CAsCallbackThread callback;
            facade->Release();
        }
        // The finishing thread may have asked for the flush by now, never more.
        const std::vector<std::string> begun = Ops();
        const std::vector<std::string> asked{"T BeginRelease", "Q BeginRelease", "T AskFlush",
                                             "Q AskFlush"};
        EXPECT_TRUE(begun.size() >= 2 && begun.size() <= asked.size() &&
                    std::equal(begun.begin(), begun.end(), asked.begin()))
            << ::testing::PrintToString(begun);
        EXPECT_STREQ(facade->GetTradingDay(), "");
        CFTDKorvOrderField order;
        CFTDKorvRspInfoField info;
        engineSpi->OnRtnOrder(&order);
        engineSpi->OnPackageEnd(2, 1);
        engineSpi->OnRspQryOrder(&order, &info, 3, true);
        engineSpi->OnFrontDisconnected(0x1001);
        EXPECT_EQ(app.Calls().size(), before);
        release.CallbackReturned();

        ASSERT_TRUE(WaitFor([&release] { return release.Freed() == 2; }));
        EXPECT_EQ(Ops(), (std::vector<std::string>{"T BeginRelease", "Q BeginRelease",
                                                   "T AskFlush", "Q AskFlush", "T AskStop",
                                                   "Q AskStop", "T ThreadsEnded",
                                                   "Q ThreadsEnded", "T Release", "Q Release"}));
        EXPECT_FALSE(release.AnyFreedOnMaker());
    }
}

// A facade released in a callback stays a shell the application may still call: a second
// Release on that thread returns at once; a Join or a second Release from an application thread
// returns only once both engines are freed, and nothing is freed twice; afterwards
// every request is refused and the trading day is empty, without any engine being asked.
TEST_F(TraderFacadeTest, AFacadeReleasedInACallbackStaysAShellThatRefusesAndJoins) {
    trader->m_bJournalReleaseSteps = true;
    query->m_bJournalReleaseSteps = true;
    CReleaseFromCallback release;
    release.HoldFlush(*trader);
    release.Watch(*trader);
    release.Watch(*query);
    CKorvFtdcTraderApi* facade = api;
    api = nullptr;

    {
        CAsCallbackThread callback;
        facade->Release();
        facade->Release();
        // A callback cannot wait for its own thread's end.
        EXPECT_EQ(facade->Join(), 1);
    }
    std::atomic<int> joined{-1};
    std::atomic<bool> released{false};
    std::thread joiner([&] { joined.store(facade->Join()); });
    std::thread other([&] {
        facade->Release();
        released.store(true);
    });
    // Both wait while the flush is held, as for a callback that has not returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(joined.load(), -1);
    EXPECT_FALSE(released.load());
    EXPECT_EQ(release.Freed(), 0);
    release.CallbackReturned();
    joiner.join();
    other.join();
    EXPECT_EQ(joined.load(), 0);
    EXPECT_EQ(fakes.journal.Of("AskStop").size(), 2u);
    EXPECT_EQ(release.Freed(), 2);
    EXPECT_EQ(fakes.journal.Of("BeginRelease").size(), 2u);

    fakes.journal.Clear();
    for (const TRouteRow& row : RequestRoutes()) {
        const void* record = nullptr;
        EXPECT_EQ(row.call(facade, &record), -1) << row.op;
    }
    EXPECT_STREQ(facade->GetTradingDay(), "");
    EXPECT_EQ(facade->Join(), 0);
    facade->Release();
    EXPECT_TRUE(fakes.journal.Calls().empty());
}

// A Join that another application thread began before Release, waiting in the engine for the
// thread that Release stops: the engines are freed only once that wait has left them.
TEST_F(TraderFacadeTest, ReleaseFreesTheEnginesOnlyOnceAWaitingJoinHasReturned) {
    std::atomic<bool> inside{false};
    std::atomic<bool> stepped{false};
    std::atomic<bool> freedWhileInside{false};
    query->m_bJournalReleaseSteps = true;
    trader->m_onJoin = [&] {
        inside.store(true);
        // Stays until Release is under way, and a while longer.
        while (!stepped.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        inside.store(false);
    };
    trader->m_onRelease = [&] { freedWhileInside.store(inside.load()); };
    std::thread joiner([this] { api->Join(); });
    while (!inside.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first flush step tells the joiner that Release has begun.
    std::atomic<bool> returned{false};
    std::thread watcher([&] {
        while (fakes.journal.Of("AskFlush").empty() && !returned.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stepped.store(true);
    });
    api->Release();
    api = nullptr;
    returned.store(true);
    joiner.join();
    watcher.join();
    EXPECT_FALSE(freedWhileInside.load());
}

// An application thread's Release whose engine thread does not end within the budget (a callback
// that never returns, or a thread taken for the application's) returns, silenced, without
// freeing anything that thread may still touch; the finishing thread frees the engines, and
// the facade, once it has ended.
TEST_F(TraderFacadeTest, AReleaseWhoseThreadOutlastsTheBudgetLeavesTheRestToTheFinishingThread) {
    api->RegisterSpi(&app);
    CReleaseFromCallback release;
    release.Watch(*trader);
    release.Watch(*query);
    query->m_bThreadsRunning.store(true);
    CFakeUserEngine* stuck = query;
    api->Release();
    api = nullptr;
    EXPECT_EQ(release.Freed(), 0);
    // Nothing of it reaches the application any more, though the thread still runs.
    CFTDKorvOrderField order;
    engineSpi->OnRtnOrder(&order);
    EXPECT_TRUE(app.Calls().empty());
    stuck->EndThreads();
    ASSERT_TRUE(WaitFor([&release] { return release.Freed() == 2; }));
    EXPECT_FALSE(release.AnyFreedOnMaker());
}

// A callback that asks for the trading day while Release flushes is given an empty text, which
// outlives the engines, without asking the engine.
TEST_F(TraderFacadeTest, ACallbackDuringReleaseGetsAnEmptyTradingDayFromTheFacade) {
    CKorvFtdcTraderApi* facade = api;
    std::string day = "unset";
    trader->m_onReleaseStep = [&](const std::string& op) {
        if (op == "AskFlush" && day == "unset") {
            day = facade->GetTradingDay();
        }
    };
    fakes.journal.Clear();
    api->Release();
    api = nullptr;
    EXPECT_EQ(day, "");
    EXPECT_TRUE(fakes.journal.Of("GetTradingDay").empty());
}

TEST_F(TraderFacadeTest, FacadesShareOneStartCounter) {
    CKorvFtdcTraderApi* second = CKorvFtdcTraderApi::CreateFtdcTraderApi("flow2/");
    api->Init();
    second->Init();
    const std::vector<TEngineCall> inits = fakes.journal.Of("Init");
    ASSERT_EQ(inits.size(), 4u);
    for (size_t i = 1; i < inits.size(); ++i) {
        EXPECT_EQ(inits[i].value, inits[0].value + static_cast<long>(i));
    }
    second->Release();
}

TEST_F(TraderFacadeTest, BothEnginesAreNamedAndShareTheFlowPathAndTheFacadeAsCallbackObject) {
    EXPECT_EQ(trader->FlowPath(), "flow/");
    EXPECT_EQ(query->FlowPath(), "flow/");
    ASSERT_NE(engineSpi, nullptr);
    EXPECT_EQ(query->Spi(), engineSpi);
}

TEST(TraderFacadeVersion, GivesTheBannerAndItsNumbersWithoutAFacade) {
    int major = -1;
    int minor = -1;
    EXPECT_STREQ(CKorvFtdcTraderApi::GetVersion(major, minor), "Win32 HalvoOptionAPI V2.05.15");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 5);
}

template <class T, class = void>
struct HasDumpMemDb : std::false_type {};
template <class T>
struct HasDumpMemDb<T, std::void_t<decltype(&T::ReqDumpMemDb)>> : std::true_type {};
static_assert(!HasDumpMemDb<CKorvFtdcTraderApi>::value, "the exported interface has no dump");

TEST_F(TraderFacadeTest, DumpRequestIsTheFacadeObjectsOwnAndGoesToTheTradingEngine) {
    CFTDKorvReqDumpMemDbField dump;
    trader->m_nResult = -1;
    EXPECT_EQ(static_cast<CFtdcTraderApiImpl*>(api)->ReqDumpMemDb(&dump, 9), -1);
    const std::vector<TEngineCall> calls = fakes.journal.Of("ReqDumpMemDb");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].engine, "TraderApi");
    EXPECT_EQ(calls[0].value, 9);
}

// The exported tables keep the order the application is built against.
TEST(TraderFacadeLayout, InterfaceOperationsKeepTheirOrder) {
    const std::ptrdiff_t leading[] = {
        SlotOf(&CKorvFtdcTraderApi::Release), SlotOf(&CKorvFtdcTraderApi::Init),
        SlotOf(&CKorvFtdcTraderApi::Join), SlotOf(&CKorvFtdcTraderApi::GetTradingDay),
        SlotOf(&CKorvFtdcTraderApi::RegisterFront), SlotOf(&CKorvFtdcTraderApi::RegisterQryFront),
        SlotOf(&CKorvFtdcTraderApi::RegisterNameServer), SlotOf(&CKorvFtdcTraderApi::RegisterSpi),
        SlotOf(&CKorvFtdcTraderApi::SubscribePrivateTopic),
        SlotOf(&CKorvFtdcTraderApi::SubscribePublicTopic),
        SlotOf(&CKorvFtdcTraderApi::SubscribeUserTopic),
        SlotOf(&CKorvFtdcTraderApi::SubscribeForQuote),
        SlotOf(&CKorvFtdcTraderApi::SetHeartbeatTimeout),
        SlotOf(&CKorvFtdcTraderApi::OpenRequestLog), SlotOf(&CKorvFtdcTraderApi::OpenResponseLog),
        SlotOf(&CKorvFtdcTraderApi::RegisterDSProxyUserCert)};
    std::ptrdiff_t expected = 0;
    for (std::ptrdiff_t slot : leading) {
        EXPECT_EQ(slot, expected++);
    }
    for (const TRouteRow& row : RequestRoutes()) {
        EXPECT_EQ(row.slot, expected++) << row.op;
    }
    EXPECT_EQ(expected, 54);
}

// The record callbacks of the trading callback table as the protocol defines it, typed in row by
// row in the application's order (after its seven connection and bracket callbacks), then the
// four engine callbacks that the facade keeps to itself. Each row drives the engine's callback
// with recognisable arguments.
struct TDrive {
    const char* name;
    char shape; // 'P' response, 'R' return, 'E' error return, 'I' information
    std::function<void(CKorvFtdcUserSpi*, void* record, CFTDKorvRspInfoField* info)> call;
    std::ptrdiff_t slot; // in the application's table; -1: never reaches the application
};
#define DRIVE(Name, Shape, Call, Slot)                                                        \
    TDrive {                                                                                  \
        #Name, Shape, [](CKorvFtdcUserSpi* s, void* r, CFTDKorvRspInfoField* i) { Call; }, Slot \
    }
#define RSP_CALL(Name, Record) s->Name(static_cast<Record*>(r), i, 77, true); (void)i
#define RTN_CALL(Name, Record) s->Name(static_cast<Record*>(r)); (void)i
#define ERRRTN_CALL(Name, Record) s->Name(static_cast<Record*>(r), i)
#define INFO_CALL(Name) s->Name(i, 77, true); (void)r
#define RSP(Name, Record) DRIVE(Name, 'P', RSP_CALL(Name, Record), SlotOf(&CKorvFtdcTraderSpi::Name))
#define RTN(Name, Record) DRIVE(Name, 'R', RTN_CALL(Name, Record), SlotOf(&CKorvFtdcTraderSpi::Name))
#define ERRRTN(Name, Record) \
    DRIVE(Name, 'E', ERRRTN_CALL(Name, Record), SlotOf(&CKorvFtdcTraderSpi::Name))
#define INFO(Name) DRIVE(Name, 'I', INFO_CALL(Name), SlotOf(&CKorvFtdcTraderSpi::Name))
#define DROPPED_RSP(Name, Record) DRIVE(Name, 'P', RSP_CALL(Name, Record), -1)
#define DROPPED_RTN(Name, Record) DRIVE(Name, 'R', RTN_CALL(Name, Record), -1)
#define DROPPED_INFO(Name) DRIVE(Name, 'I', INFO_CALL(Name), -1)
const std::vector<TDrive>& EngineCallbacks() {
    static const std::vector<TDrive> rows = {
        INFO(OnRspError),
        RSP(OnRspUserLogin, CFTDKorvRspUserLoginField),
        RSP(OnRspQueryUserLogin, CFTDKorvRspUserLoginField),
        RSP(OnRspUserLogout, CFTDKorvRspUserLogoutField),
        RSP(OnRspPasswordUpdate, CFTDKorvRspPasswordUpdateField),
        RSP(OnRspOrderInsert, CFTDKorvRspOrderInsertField),
        RSP(OnRspOrderAction, CFTDKorvRspOrderActionField),
        RSP(OnRspExeOrderInsert, CFTDKorvRspExeOrderInsertField),
        RSP(OnRspExeOrderAction, CFTDKorvRspExeOrderActionField),
        RSP(OnRspCoverInsert, CFTDKorvRspCoverInsertField),
        RSP(OnRspQuote, CFTDKorvRspQuoteField),
        RSP(OnRspInquiry, CFTDKorvRspInquiryField),
        RTN(OnRtnOrder, CFTDKorvOrderField),
        ERRRTN(OnErrRtnOrderInsert, CFTDKorvOrderField),
        RTN(OnRtnTrade, CFTDKorvTradeField),
        RTN(OnRtnOrderAction, CFTDKorvOrderActionField),
        ERRRTN(OnErrRtnOrderAction, CFTDKorvReqOrderActionField),
        RTN(OnRtnExeOrder, CFTDKorvExeOrderField),
        ERRRTN(OnErrRtnExeOrderInsert, CFTDKorvReqExeOrderInsertField),
        RTN(OnRtnExeOrderAction, CFTDKorvExeOrderActionField),
        ERRRTN(OnErrRtnExeOrderAction, CFTDKorvReqExeOrderActionField),
        RTN(OnRtnCover, CFTDKorvCoverField),
        ERRRTN(OnErrRtnCoverInsert, CFTDKorvReqCoverInsertField),
        RTN(OnRtnQuote, CFTDKorvQuoteField),
        ERRRTN(OnErrRtnQuote, CFTDKorvReqQuoteField),
        RTN(OnRtnInquiry, CFTDKorvInquiryField),
        ERRRTN(OnErrRtnInquiry, CFTDKorvReqInquiryField),
        RTN(OnRtnBroadcastInquiry, CFTDKorvInquiryField),
        RTN(OnRtnInvestorAccountAdjustment, CFTDKorvInvestorAccountAdjustmentField),
        RSP(OnRspQryProduct, CFTDKorvProductField),
        RSP(OnRspQryStock, CFTDKorvStockField),
        RSP(OnRspQryOrder, CFTDKorvOrderField),
        RSP(OnRspQryTrade, CFTDKorvTradeField),
        RSP(OnRspQryExeOrder, CFTDKorvExeOrderField),
        RSP(OnRspQryCover, CFTDKorvCoverField),
        RSP(OnRspQryQuote, CFTDKorvQuoteField),
        RSP(OnRspQryInquiry, CFTDKorvInquiryField),
        RSP(OnRspQryUserInvestor, CFTDKorvUserInvestorField),
        RSP(OnRspQryInvestorAccount, CFTDKorvInvestorAccountField),
        RSP(OnRspQryInvestorPosition, CFTDKorvInvestorPositionField),
        RSP(OnRspQryInvestorFee, CFTDKorvInvestorFeeField),
        RSP(OnRspQryInvestorMargin, CFTDKorvInvestorMarginField),
        RSP(OnRspQryPositionLimit, CFTDKorvPositionLimitField),
        RSP(OnRspQryBuyLimit, CFTDKorvBuyLimitField),
        RSP(OnRspQryCoverInfo, CFTDKorvCoverInfoField),
        RSP(OnRspQryExchangeFee, CFTDKorvExchangeFeeField),
        RSP(OnRspCombMargin, CFTDKorvRspCombMarginField),
        RTN(OnRtnCombMargin, CFTDKorvCombMarginField),
        ERRRTN(OnErrRtnCombMargin, CFTDKorvReqCombMarginField),
        RSP(OnRspQryCombMargin, CFTDKorvCombMarginField),
        RSP(OnRspQryCombPosition, CFTDKorvCombPositionField),
        RSP(OnRspQryCombPositionDetail, CFTDKorvCombPositionDetailField),
        RSP(OnRspQryCombStrategyInfo, CFTDKorvCombStrategyInfoField),
        RSP(OnRspQryInvestorCombMargin, CFTDKorvInvestorCombMarginField),
        RTN(OnRtnCombMarginTrade, CFTDKorvCombMarginTradeField),
        RSP(OnRspCombExeOrderInsert, CFTDKorvRspCombExeOrderInsertField),
        RSP(OnRspCombExeOrderAction, CFTDKorvRspCombExeOrderActionField),
        RTN(OnRtnCombExeOrder, CFTDKorvCombExeOrderField),
        ERRRTN(OnErrRtnCombExeOrderInsert, CFTDKorvReqCombExeOrderInsertField),
        RTN(OnRtnCombExeOrderAction, CFTDKorvCombExeOrderActionField),
        ERRRTN(OnErrRtnCombExeOrderAction, CFTDKorvReqCombExeOrderActionField),
        RSP(OnRspQryCombExeOrder, CFTDKorvCombExeOrderField),
        RSP(OnRspDSUserCertification, CFTDKorvDSUserCertRspDataField),
        INFO(OnRspDSProxySubmitInfo),
        // The engine's callbacks that the trading application never sees.
        DROPPED_RSP(OnRspSubMarketData, CFTDKorvSubMarketDataField),
        DROPPED_RSP(OnRspUnSubMarketData, CFTDKorvSubMarketDataField),
        DROPPED_RTN(OnRtnDepthMarketData, CFTDKorvDepthMarketDataField),
        DROPPED_INFO(OnRspDSOfflineInfo),
    };
    return rows;
}
#undef DRIVE
#undef RSP_CALL
#undef RTN_CALL
#undef ERRRTN_CALL
#undef INFO_CALL
#undef RSP
#undef RTN
#undef ERRRTN
#undef INFO
#undef DROPPED_RSP
#undef DROPPED_RTN
#undef DROPPED_INFO

// The application's callback table keeps the order it is built against.
TEST(TraderFacadeLayout, CallbacksKeepTheirOrder) {
    std::vector<std::ptrdiff_t> slots = {
        SlotOf(&CKorvFtdcTraderSpi::OnFrontConnected),
        SlotOf(&CKorvFtdcTraderSpi::OnQryFrontConnected),
        SlotOf(&CKorvFtdcTraderSpi::OnFrontDisconnected),
        SlotOf(&CKorvFtdcTraderSpi::OnQryFrontDisconnected),
        SlotOf(&CKorvFtdcTraderSpi::OnHeartBeatWarning),
        SlotOf(&CKorvFtdcTraderSpi::OnPackageStart),
        SlotOf(&CKorvFtdcTraderSpi::OnPackageEnd)};
    for (const TDrive& drive : EngineCallbacks()) {
        if (drive.slot >= 0) {
            slots.push_back(drive.slot);
        }
    }
    ASSERT_EQ(slots.size(), 71u);
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i)) << i;
    }
}

TEST_F(TraderFacadeTest, RecordCallbacksReachTheApplicationUnchangedButTheFourOthers) {
    api->RegisterSpi(&app);
    alignas(8) static char record[4096];
    CFTDKorvRspInfoField info;
    info.ErrorID = 5; // a failed login starts no query login
    for (const TDrive& drive : EngineCallbacks()) {
        SCOPED_TRACE(drive.name);
        const size_t before = app.Calls().size();
        drive.call(engineSpi, record, &info);
        const std::vector<TSpiCall> calls = app.Calls();
        if (drive.slot < 0) {
            EXPECT_EQ(calls.size(), before);
            continue;
        }
        ASSERT_EQ(calls.size(), before + 1);
        const TSpiCall& call = calls.back();
        const bool answer = drive.shape == 'P' || drive.shape == 'I';
        EXPECT_EQ(call.name, drive.name);
        EXPECT_EQ(call.record, drive.shape == 'I' ? nullptr : static_cast<void*>(record));
        EXPECT_EQ(call.info, drive.shape == 'R' ? nullptr : &info);
        EXPECT_EQ(call.value, answer ? 77 : 0);
        EXPECT_EQ(call.last, answer);
    }
    EXPECT_EQ(app.Calls().size(), 64u);
}

TEST_F(TraderFacadeTest, ConnectionAndBracketCallbacksReachTheApplicationWithTheirArguments) {
    api->RegisterSpi(&app);
    engineSpi->OnHeartBeatWarning(6);
    engineSpi->OnPackageStart(2, 17);
    engineSpi->OnPackageEnd(2, 17);
    engineSpi->OnFrontDisconnected(0x1001);
    engineSpi->OnQryFrontDisconnected(0x2002);
    const std::vector<TSpiCall> calls = app.Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].name, "OnHeartBeatWarning");
    EXPECT_EQ(calls[0].value, 6);
    EXPECT_EQ(calls[1].name, "OnPackageStart");
    EXPECT_EQ(calls[1].value, 2017);
    EXPECT_EQ(calls[2].name, "OnPackageEnd");
    EXPECT_EQ(calls[2].value, 2017);
    EXPECT_EQ(calls[3].name, "OnFrontDisconnected");
    EXPECT_EQ(calls[3].value, 0x1001);
    EXPECT_EQ(calls[4].name, "OnQryFrontDisconnected");
    EXPECT_EQ(calls[4].value, 0x2002);
}

TEST_F(TraderFacadeTest, NothingIsForwardedWithoutOrAfterUnregisteringTheApplication) {
    CFTDKorvRspInfoField info;
    api->RegisterSpi(&app);
    api->RegisterSpi(nullptr);
    for (const TDrive& drive : EngineCallbacks()) {
        drive.call(engineSpi, nullptr, &info);
    }
    engineSpi->OnHeartBeatWarning(6);
    EXPECT_TRUE(app.Calls().empty());
}

// The library's own engine factory, and the one its facade uses, build this library's variant.
TEST(TraderEngineFactory, BuildsTheTradingVariant) {
    char pattern[] = "/tmp/korv_libfactoryXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/";
    for (auto create : {&CKorvFtdcUserApi::CreateFtdcUserApi, korv_trader::TraderEngineHooks().pfnCreateEngine}) {
        CKorvFtdcUserApi* api = create(path.c_str(), "TraderApi");
        auto* engine = static_cast<CFtdcUserApiImplBase*>(api);
        EXPECT_EQ(engine->IsMarketData(), false);
        EXPECT_EQ(engine->FindSubscriber(1)->GetWindow(), 100);
        EXPECT_EQ(engine->FindSubscriber(4)->GetPerSecond(), 5);
        api->Release();
    }
    std::system(("rm -rf " + path).c_str());
}

// The facade's two engines share its flow path: a folder that cannot hold files is told once
// per path, not once per engine, however many facades are made on it.
TEST(TraderEngineFactory, AnUnusableFlowPathIsToldOncePerPath) {
    char pattern[] = "/tmp/korv_flowpathXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string first = dir + "/missing/";
    const std::string second = dir + "/also-missing/";
    TChildResult child = RunInChild([&] {
        for (const std::string& path : {first, first, second}) {
            CKorvFtdcTraderApi::CreateFtdcTraderApi(path.c_str())->Release();
        }
    });
    std::system(("rm -rf " + dir).c_str());
    EXPECT_EQ(child.exitCode, 0);
    auto told = [&](const std::string& path) {
        char line[PATH_MAX + 128];
        snprintf(line, sizeof line, varno_nkt::text::kFlowPathUnusableLine, path.c_str(),
                 "No such file or directory");
        return korv_test::CountOf(child.out, line);
    };
    EXPECT_EQ(told(first), 1u) << child.out;
    EXPECT_EQ(told(second), 1u) << child.out;
}

// A folder that cannot hold the files is one cause: its line is all that the facade's engines
// print about it, none for their resume files or the counter files of the topics subscribed. Run
// in a child that meets file permissions as any user does.
TEST(TraderEngineFactory, AnUnusableFlowPathIsTheOnlyLineAboutIt) {
    const struct {
        const char* what;
        const char* folder;
        mode_t mode;
        const char* reason;
    } cases[] = {
        {"a missing folder", "missing", 0, "No such file or directory"},
        {"a read-only folder", "read-only", 0500, "Permission denied"},
        {"a folder that cannot be searched", "unsearchable", 0600, "Permission denied"},
        // The default flow path in a working folder that another process removed.
        {"a removed working folder", "removed", 0700, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/korv_flowpathXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string dir = pattern;
        const std::string folder = dir + "/" + c.folder;
        if (c.mode != 0) {
            ASSERT_EQ(mkdir(folder.c_str(), c.mode), 0);
        }
        const bool removed = std::string(c.folder) == "removed";
        const std::string path = removed ? "" : folder + "/";
        TChildResult child = RunInChild([&] {
            if (!ObeyFilePermissions()) {
                printf("file permissions cannot be obeyed\n");
                return;
            }
            if (removed && (chdir(folder.c_str()) != 0 || rmdir(folder.c_str()) != 0)) {
                printf("the working folder stays\n");
                return;
            }
            CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(path.c_str());
            api->SubscribePrivateTopic(2);
            api->SubscribePublicTopic(1);
            api->Release();
        });
        chmod(folder.c_str(), 0700);
        std::system(("rm -rf " + dir).c_str());
        EXPECT_EQ(child.exitCode, 0);
        char line[PATH_MAX + 128];
        snprintf(line, sizeof line, varno_nkt::text::kFlowPathUnusableLine, path.c_str(), c.reason);
        EXPECT_EQ(korv_test::CountOf(child.out, line), 1u) << child.out;
        EXPECT_EQ(korv_test::CountOf(child.out, "RuntimeError:"), 0u) << child.out;
    }
}

} // namespace
} // namespace korv_test
