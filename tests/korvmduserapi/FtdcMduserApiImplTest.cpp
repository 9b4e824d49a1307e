// The market-data facade over a fake engine: each operation reaches its engine operation, eleven
// callbacks reach the application, the rest are dropped, and nothing is printed.
#include "KorvFtdcMduserApi.h"
#include "korvmduserapi/FtdcMduserApiImpl.h"
#include "korvuserapi/FtdcUserApiImplBase.h"
#include "korvuserapi/FtdcUserSubscriber.h"
#include "platform/OsThread.h"
#include "support/ChildProcess.h"
#include "support/FakeUserEngine.h"
#include "support/ReactorRunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace korv_test {
namespace {

// Installs a fake engine for every facade created while it lives.
class CFakeMduserEngine {
public:
    // The hook is a plain function pointer, so the static Create reaches this instance through
    // s_current; s_current is set before the hook is installed so that the first facade made
    // afterwards already finds it.
    CFakeMduserEngine() {
        m_saved = korv_mduser::MduserEngineHooks();
        s_current = this;
        korv_mduser::MduserEngineHooks() = {&Create};
    }
    // Puts back whatever factory was installed before, so facades made after this object is gone,
    // as in the tests without the fixture, get the library's default engine again.
    ~CFakeMduserEngine() {
        korv_mduser::MduserEngineHooks() = m_saved;
        s_current = nullptr;
    }
    // Only one instance can be current through s_current; a copy's destructor would restore the
    // hooks and clear s_current while the original still counts on them.
    CFakeMduserEngine(const CFakeMduserEngine&) = delete;
    CFakeMduserEngine& operator=(const CFakeMduserEngine&) = delete;

    // Each fake engine journals into this object by reference, so it must outlive every engine
    // made while this object lives.
    CEngineJournal journal;
    // Only the most recently created engine is kept: a second facade replaces it, which is why
    // tests with two facades read the shared journal instead.
    CFakeUserEngine* engine = nullptr;

private:
    // Each facade creation builds one fake engine that records the name and flow path it was
    // given; it must only run while an instance is current, since s_current is null otherwise.
    static CKorvFtdcUserApi* Create(const char* pszFlowPath, const char* pszName) {
        s_current->engine = new CFakeUserEngine(pszName, pszFlowPath, s_current->journal);
        return s_current->engine;
    }
    static inline CFakeMduserEngine* s_current = nullptr;
    // The hooks found at construction, put back by the destructor.
    korv_mduser::TMduserEngineHooks m_saved{};
};

// Each callback becomes one text in calls, and each except OnFrontConnected also pushes its record
// and information pointers, in that order, into pointers.
class CRecordingMduserSpi : public CKorvFtdcMduserSpi {
public:
    std::vector<std::string> calls;
    // Holds two entries per recorded callback, record then information; null stands for an
    // argument the callback lacks. For example, OnRspUnSubMarketData with no information adds &sub
    // and then null.
    std::vector<const void*> pointers;

    void OnFrontConnected() override { calls.push_back("OnFrontConnected"); }
    void OnFrontDisconnected(int n) override { Add("OnFrontDisconnected", n); }
    void OnHeartBeatWarning(int n) override { Add("OnHeartBeatWarning", n); }
    // Both numbers are packed into one value, so OnPackageStart(5, 6) is recorded as
    // "OnPackageStart 5006"; this stays readable only while the second number is below 1000.
    void OnPackageStart(int t, int n) override { Add("OnPackageStart", t * 1000 + n); }
    void OnPackageEnd(int t, int n) override { Add("OnPackageEnd", t * 1000 + n); }
    void OnRspError(CFTDKorvRspInfoField* i, int n, bool b) override {
        Add("OnRspError", n, b, nullptr, i);
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField* p, CFTDKorvRspInfoField* i, int n,
                        bool b) override {
        Add("OnRspUserLogin", n, b, p, i);
    }
    void OnRspUserLogout(CFTDKorvRspUserLogoutField* p, CFTDKorvRspInfoField* i, int n,
                         bool b) override {
        Add("OnRspUserLogout", n, b, p, i);
    }
    void OnRspSubMarketData(CFTDKorvSubMarketDataField* p, CFTDKorvRspInfoField* i, int n,
                            bool b) override {
        Add("OnRspSubMarketData", n, b, p, i);
    }
    void OnRspUnSubMarketData(CFTDKorvSubMarketDataField* p, CFTDKorvRspInfoField* i, int n,
                              bool b) override {
        Add("OnRspUnSubMarketData", n, b, p, i);
    }
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField* p) override {
        Add("OnRtnDepthMarketData", 0, false, p);
    }

private:
    // The text is the name, the number and " last" when the last flag is set; for example
    // OnRspError(&info, 8, true) becomes "OnRspError 8 last".
    void Add(const std::string& name, int n, bool last = false, const void* record = nullptr,
             const void* info = nullptr) {
        calls.push_back(name + " " + std::to_string(n) + (last ? " last" : ""));
        pointers.push_back(record);
        pointers.push_back(info);
    }
};

// The fake factory is a member, so the facade made in SetUp gets a fake engine; engineSpi is the
// callback object the facade gave that engine, and the tests drive it as the engine would.
class MduserFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        api = CKorvFtdcMduserApi::CreateFtdcMduserApi("md/");
        engine = fakes.engine;
        engineSpi = engine->Spi();
    }
    // A test that releases the facade itself sets api to null first, so TearDown releases only a
    // facade that is still live.
    void TearDown() override {
        if (api != nullptr) {
            api->Release();
        }
    }
    // Flattens the journal into "operation value" texts; the value is whatever the fake engine
    // recorded for that call.
    std::vector<std::string> Ops() const {
        std::vector<std::string> ops;
        for (const TEngineCall& call : fakes.journal.Calls()) {
            ops.push_back(call.op + " " + std::to_string(call.value));
        }
        return ops;
    }

    // Declared first, so it is destroyed after TearDown has released the facade and its engine,
    // and the journal is still alive while they are released.
    CFakeMduserEngine fakes;
    CKorvFtdcMduserApi* api = nullptr;
    CFakeUserEngine* engine = nullptr;
    CKorvFtdcUserSpi* engineSpi = nullptr;
    CRecordingMduserSpi app;
};

// On the Itanium ABI a pointer to a virtual member holds 1 plus the slot's byte offset. On a
// 64-bit build slot 3 is stored as 25, and (25 - 1) / 8 gives 3. An even value means a non-virtual
// member and gives -1.
template <class M>
std::ptrdiff_t SlotOf(M member) {
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } raw;
    // The memcpy reads the member pointer as exactly two words, and this check makes the build
    // fail on any other layout.
    static_assert(sizeof(raw) == sizeof(member), "unexpected member pointer layout");
    std::memcpy(&raw, &member, sizeof(raw));
    return (raw.ptr & 1) ? static_cast<std::ptrdiff_t>((raw.ptr - 1) / sizeof(void*)) : -1;
}

// Each operation and callback must sit at the slot matching its place in these lists, so
// reordering any declaration in the two interfaces fails this test.
TEST(MduserFacadeLayout, OperationsAndCallbacksKeepTheirOrder) {
    using A = CKorvFtdcMduserApi;
    const std::ptrdiff_t ops[] = {
        SlotOf(&A::Release), SlotOf(&A::Init), SlotOf(&A::Join), SlotOf(&A::GetTradingDay),
        SlotOf(&A::RegisterFront), SlotOf(&A::RegisterNameServer), SlotOf(&A::RegisterSpi),
        SlotOf(&A::SubscribeMarketDataTopic), SlotOf(&A::SetHeartbeatTimeout),
        SlotOf(&A::ReqUserLogin), SlotOf(&A::ReqUserLogout), SlotOf(&A::ReqSubMarketData),
        SlotOf(&A::ReqUnSubMarketData), SlotOf(&A::SubMarketData), SlotOf(&A::UnSubMarketData)};
    for (size_t i = 0; i < std::size(ops); ++i) {
        EXPECT_EQ(ops[i], static_cast<std::ptrdiff_t>(i));
    }
    using S = CKorvFtdcMduserSpi;
    const std::ptrdiff_t callbacks[] = {
        SlotOf(&S::OnFrontConnected), SlotOf(&S::OnFrontDisconnected),
        SlotOf(&S::OnHeartBeatWarning), SlotOf(&S::OnPackageStart), SlotOf(&S::OnPackageEnd),
        SlotOf(&S::OnRspError), SlotOf(&S::OnRspUserLogin), SlotOf(&S::OnRspUserLogout),
        SlotOf(&S::OnRspSubMarketData), SlotOf(&S::OnRspUnSubMarketData),
        SlotOf(&S::OnRtnDepthMarketData)};
    for (size_t i = 0; i < std::size(callbacks); ++i) {
        EXPECT_EQ(callbacks[i], static_cast<std::ptrdiff_t>(i));
    }
}

TEST_F(MduserFacadeTest, EveryOperationReachesTheEngineWithItsArgumentsAndResult) {
    EXPECT_EQ(engine->Name(), "MduserApi");
    EXPECT_EQ(engine->FlowPath(), "md/");
    char front[] = "tcp://127.0.0.1:1";
    char ns[] = "tcp://127.0.0.1:2";
    char instrument[] = "10000001";
    char* instruments[] = {instrument};
    CFTDKorvReqUserLoginField login;
    CFTDKorvReqUserLogoutField logout;
    CFTDKorvSubMarketDataField sub;
    // Every forwarded operation then returns -1, so a -1 from the facade shows that it passed the
    // engine's result through.
    engine->m_nResult = -1;
    api->RegisterFront(front);
    api->RegisterNameServer(ns);
    api->SubscribeMarketDataTopic(100, 2);
    api->SetHeartbeatTimeout(9);
    EXPECT_EQ(api->ReqUserLogin(&login, 1), -1);
    EXPECT_EQ(api->ReqUserLogout(&logout, 2), -1);
    EXPECT_EQ(api->ReqSubMarketData(&sub, 3), -1);
    EXPECT_EQ(api->ReqUnSubMarketData(&sub, 4), -1);
    EXPECT_EQ(api->SubMarketData(instruments, 1, 5), -1);
    EXPECT_EQ(api->UnSubMarketData(instruments, 1, 6), -1);
    EXPECT_EQ(api->Join(), -1);
    EXPECT_EQ(api->GetTradingDay(), engine->GetTradingDay());
    // The first RegisterSpi comes from the facade giving the engine its own callback object when
    // it is created. The last GetTradingDay comes from this test's own call to the engine.
    EXPECT_EQ(Ops(), (std::vector<std::string>{
                         "RegisterSpi 0", "RegisterFront 0", "RegisterNameServer 0",
                         "SubscribeTopic 10002", "SetHeartbeatTimeout 9", "ReqUserLogin 1",
                         "ReqUserLogout 2", "ReqSubMarketData 3", "ReqUnSubMarketData 4",
                         "SubMarketData 501", "UnSubMarketData 601", "Join 0", "GetTradingDay 0",
                         "GetTradingDay 0"}));
    // The indexes follow the list above. Pointer equality shows that the engine got the caller's
    // own texts and records.
    const std::vector<TEngineCall> calls = fakes.journal.Calls();
    EXPECT_EQ(calls[1].record, front);
    EXPECT_EQ(calls[5].record, &login);
    EXPECT_EQ(calls[9].record, instruments);
}

TEST_F(MduserFacadeTest, InitTakesTheNextCounterValueAndReleaseEndsTheEngine) {
    // The second facade is released here because TearDown releases only api; that is why only one
    // Release is journaled.
    CKorvFtdcMduserApi* second = CKorvFtdcMduserApi::CreateFtdcMduserApi("md2/");
    api->Init();
    second->Init();
    const std::vector<TEngineCall> inits = fakes.journal.Of("Init");
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_NE(inits[0].value, 0);
    EXPECT_EQ(inits[1].value, inits[0].value + 1);
    second->Release();
    EXPECT_EQ(fakes.journal.Of("Release").size(), 1u);
}

// Release on the engine's thread, as from a callback, returns at once; no callback reaches the
// application after it, and stopping and freeing follow on another thread once the callback has
// returned.
TEST_F(MduserFacadeTest, ReleaseOnTheEnginesThreadReturnsAtOnceAndFinishesOnAnother) {
    api->RegisterSpi(&app);
    // Makes the fake engine journal each release step, so the order of BeginRelease, AskFlush,
    // AskStop, ThreadsEnded and Release can be checked.
    engine->m_bJournalReleaseSteps = true;
    CReleaseFromCallback release;
    // Keeps the flush from finishing until CallbackReturned is called, so the test can look at the
    // state while the callback is still in progress.
    release.HoldFlush(*engine);
    release.Watch(*engine);
    fakes.journal.Clear();
    CKorvFtdcMduserApi* facade = api;
    // The test takes over the facade, so TearDown does not release it a second time.
    api = nullptr;

    {
        // For this scope the test thread stands as the engine's callback thread, so Release has to
        // return without waiting for that thread.
        CAsCallbackThread callback;
        facade->Release();
    }
    // The finishing thread may have asked for the flush by now, never more.
    const std::vector<std::string> begun = Ops();
    EXPECT_TRUE(begun == std::vector<std::string>{"BeginRelease 0"} ||
                begun == (std::vector<std::string>{"BeginRelease 0", "AskFlush 0"}))
        << ::testing::PrintToString(begun);
    // Once Release has begun, the trading day is an empty text and the engine is not asked for it.
    EXPECT_STREQ(facade->GetTradingDay(), "");
    CFTDKorvDepthMarketDataField depth;
    engineSpi->OnRtnDepthMarketData(&depth);
    engineSpi->OnPackageEnd(100, 1);
    EXPECT_TRUE(app.calls.empty());
    // After this the finishing thread completes the flush, stops the engine, waits for its threads
    // and frees it; WaitFor polls until that has happened.
    release.CallbackReturned();

    ASSERT_TRUE(WaitFor([&release] { return release.Freed() == 1; }));
    EXPECT_EQ(Ops(), (std::vector<std::string>{"BeginRelease 0", "AskFlush 0", "AskStop 0",
                                               "ThreadsEnded 0", "Release 0"}));
    EXPECT_FALSE(release.AnyFreedOnMaker());
}

TEST_F(MduserFacadeTest, ElevenCallbacksReachTheApplicationTheOthersAreDropped) {
    api->RegisterSpi(&app);
    CFTDKorvRspInfoField info;
    CFTDKorvRspUserLoginField login;
    CFTDKorvRspUserLogoutField logout;
    CFTDKorvSubMarketDataField sub;
    CFTDKorvDepthMarketDataField depth;
    CFTDKorvOrderField order;
    // Six of these seventeen calls belong to the engine alone, such as the query front's
    // connection calls, order calls and the offline information; only the other eleven should be
    // recorded.
    engineSpi->OnFrontConnected();
    engineSpi->OnQryFrontConnected();
    engineSpi->OnFrontDisconnected(1);
    engineSpi->OnQryFrontDisconnected(2);
    engineSpi->OnHeartBeatWarning(3);
    engineSpi->OnPackageStart(5, 6);
    engineSpi->OnPackageEnd(5, 7);
    engineSpi->OnRspError(&info, 8, true);
    engineSpi->OnRspUserLogin(&login, &info, 9, true);
    engineSpi->OnRspQueryUserLogin(&login, &info, 10, true);
    engineSpi->OnRspUserLogout(&logout, &info, 11, false);
    engineSpi->OnRspSubMarketData(&sub, &info, 12, true);
    // A null information pointer is passed through unchanged and not replaced.
    engineSpi->OnRspUnSubMarketData(&sub, nullptr, 13, true);
    engineSpi->OnRtnDepthMarketData(&depth);
    engineSpi->OnRtnOrder(&order);
    engineSpi->OnRspQryOrder(&order, &info, 14, true);
    engineSpi->OnRspDSOfflineInfo(&info, 15, true);
    EXPECT_EQ(app.calls, (std::vector<std::string>{
                             "OnFrontConnected", "OnFrontDisconnected 1", "OnHeartBeatWarning 3",
                             "OnPackageStart 5006", "OnPackageEnd 5007", "OnRspError 8 last",
                             "OnRspUserLogin 9 last", "OnRspUserLogout 11",
                             "OnRspSubMarketData 12 last", "OnRspUnSubMarketData 13 last",
                             "OnRtnDepthMarketData 0"}));
    EXPECT_EQ(app.pointers,
              (std::vector<const void*>{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, &info, &login, &info,
                                        &logout, &info, &sub, &info, &sub, nullptr, &depth,
                                        nullptr}));
}

TEST_F(MduserFacadeTest, PrintsNothingAndForwardsNothingWithoutAnApplication) {
    // The callbacks run in a child process whose output is captured. The child prints only if a
    // callback was forwarded, so empty output shows both that nothing was forwarded and that the
    // facade printed nothing.
    const TChildResult child = RunInChild([this] {
        engineSpi->OnFrontConnected();
        engineSpi->OnFrontDisconnected(1);
        CFTDKorvDepthMarketDataField depth;
        engineSpi->OnRtnDepthMarketData(&depth);
        api->RegisterSpi(&app);
        // Registering null after the application must stop forwarding again.
        api->RegisterSpi(nullptr);
        engineSpi->OnFrontConnected();
        if (!app.calls.empty()) {
            std::printf("forwarded\n");
        }
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out, "");
}

TEST(MduserFacadeVersion, GivesTheTradingLibrarysBannerAndNumbers) {
    int major = -1;
    int minor = -1;
    EXPECT_STREQ(CKorvFtdcMduserApi::GetVersion(major, minor), "Win32 HalvoOptionAPI V2.05.15");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 5);
}

// The library's own engine factory, and the one its facade uses, build this library's variant.
TEST(MduserEngineFactory, BuildsTheMarketDataVariant) {
    char pattern[] = "/tmp/korv_libfactoryXXXXXX";
    const std::string path = std::string(mkdtemp(pattern)) + "/";
    for (auto create : {&CKorvFtdcUserApi::CreateFtdcUserApi, korv_mduser::MduserEngineHooks().pfnCreateEngine}) {
        CKorvFtdcUserApi* api = create(path.c_str(), "MduserApi");
        auto* engine = static_cast<CFtdcUserApiImplBase*>(api);
        EXPECT_EQ(engine->IsMarketData(), true);
        EXPECT_EQ(engine->FindSubscriber(1)->GetWindow(), 0x7FFFFFFF);
        EXPECT_EQ(engine->FindSubscriber(4)->GetPerSecond(), 0x7FFFFFFF);
        api->Release();
    }
    // Removes the temporary flow folder that the engines were given.
    std::system(("rm -rf " + path).c_str());
}

} // namespace
} // namespace korv_test
