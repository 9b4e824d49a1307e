// Each deliverable as a program that loads it with dlopen uses it: log in against the loopback
// front, release, dlclose, and go on living, again and again. Threads of the library outlive its
// last facade, so its code must stay mapped; a reload then finds the copy already loaded.
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"
#include "support/FrontProcess.h"
#include "support/OutputText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// LeakSanitizer (GCC 12's) guesses the layout of a thread-local block that the C library allocates
// for a library loaded by dlopen from where the block lies; a wrong guess gives it a bogus range,
// and its scan at exit faults. The leak check stays, without thread-local blocks as roots.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "use_tls=0";
}

namespace {

constexpr int kCycles = 20;
// How long the program goes on after each unload: long enough for any thread of the library to
// wake up, from its poll or its timers, in code that would no longer be there.
constexpr auto kLiveOn = std::chrono::milliseconds(300);

enum class EReleaseOn { kApplicationThread, kCallback };

// The facades' factories as a program that loads a library by hand finds them.
constexpr char kCreateTrader[] = "_ZN18CKorvFtdcTraderApi19CreateFtdcTraderApiEPKc";
constexpr char kCreateMduser[] = "_ZN18CKorvFtdcMduserApi19CreateFtdcMduserApiEPKc";

// Logs in when connected; releases in the login's answer when asked to.
template <class TApi, class TSpi>
class CLoginSpi final : public TSpi {
public:
    CLoginSpi(TApi* api, EReleaseOn releaseOn) : m_api(api), m_releaseOn(releaseOn) {}

    void OnFrontConnected() override {
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        std::strcpy(login.Password, "p1");
        m_api->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        if (m_releaseOn == EReleaseOn::kCallback) {
            m_api->Release();
        }
        loggedIn.store(true);
    }

    std::atomic<bool> loggedIn{false};

private:
    TApi* m_api;
    EReleaseOn m_releaseOn;
};

// One load, login, release and unload; an empty text when all went as it should, else what did
// not.
template <class TApi, class TSpi>
std::string UseOnce(const char* library, const char* create, const std::string& front,
                    const std::string& flowPath, EReleaseOn releaseOn,
                    std::vector<std::unique_ptr<CLoginSpi<TApi, TSpi>>>& spis) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return std::string("dlopen: ") + dlerror();
    }
    using TCreate = TApi* (*)(const char*);
    const auto factory = reinterpret_cast<TCreate>(dlsym(handle, create));
    if (factory == nullptr) {
        return std::string("dlsym: ") + create;
    }
    TApi* api = factory(flowPath.c_str());
    // The callback object is the application's; it outlives the facade, as it must.
    spis.push_back(std::make_unique<CLoginSpi<TApi, TSpi>>(api, releaseOn));
    CLoginSpi<TApi, TSpi>& spi = *spis.back();
    std::string address = front;
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    if (releaseOn == EReleaseOn::kCallback) {
        api->Join();
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!spi.loggedIn.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        api->Release();
    }
    if (!spi.loggedIn.load()) {
        return "no login answer";
    }
    if (dlclose(handle) != 0) {
        return std::string("dlclose: ") + dlerror();
    }
    std::this_thread::sleep_for(kLiveOn);
    return "";
}

struct TUnloadCase {
    const char* name;
    const char* library;
    bool trader;
    EReleaseOn releaseOn;
};

void PrintTo(const TUnloadCase& c, std::ostream* out) { *out << c.name; }

class UnloadAfterRelease : public ::testing::TestWithParam<TUnloadCase> {};

TEST_P(UnloadAfterRelease, TheProgramLivesOnAndAReloadFindsTheLoadedCopy) {
    const TUnloadCase& c = GetParam();
    korv_test::CFrontProcess front;
    ASSERT_TRUE(front.Start());
    korv_test::CFlowDirectory flow;
    ASSERT_TRUE(flow.Made());
    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        // A hang ends the child, not the suite.
        alarm(90);
        std::vector<std::unique_ptr<CLoginSpi<CKorvFtdcTraderApi, CKorvFtdcTraderSpi>>> traders;
        std::vector<std::unique_ptr<CLoginSpi<CKorvFtdcMduserApi, CKorvFtdcMduserSpi>>> mdusers;
        for (int i = 0; i < kCycles; ++i) {
            const std::string failed =
                c.trader ? UseOnce(c.library, kCreateTrader, front.Location(), flow.Prefix(),
                                   c.releaseOn, traders)
                         : UseOnce(c.library, kCreateMduser, front.Location(), flow.Prefix(),
                                   c.releaseOn, mdusers);
            if (!failed.empty()) {
                std::printf("cycle %d: %s\n", i, failed.c_str());
                std::fflush(stdout);
                _exit(1);
            }
        }
        std::printf("all cycles done\n");
        std::fflush(stdout);
        // The library's exit steps run too, long after its unload.
        std::exit(0);
    });
    EXPECT_EQ(child.signal, 0) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    EXPECT_EQ(korv_test::CountOf(child.out, "all cycles done\n"), 1u) << child.out;
    EXPECT_EQ(korv_test::CountOf(child.out, "CNktRegister.....Init...\n"), 1u) << child.out;
}

INSTANTIATE_TEST_SUITE_P(
    EachLibrary, UnloadAfterRelease,
    ::testing::Values(
        TUnloadCase{"TraderReleasedByTheApplication", KORV_TRADER_LIBRARY, true,
                    EReleaseOn::kApplicationThread},
        TUnloadCase{"TraderReleasedInTheLoginAnswer", KORV_TRADER_LIBRARY, true,
                    EReleaseOn::kCallback},
        TUnloadCase{"MduserReleasedByTheApplication", KORV_MDUSER_LIBRARY, false,
                    EReleaseOn::kApplicationThread},
        TUnloadCase{"MduserReleasedInTheLoginAnswer", KORV_MDUSER_LIBRARY, false,
                    EReleaseOn::kCallback}),
    [](const ::testing::TestParamInfo<TUnloadCase>& info) { return info.param.name; });

// Each library loaded by hand, with RTLD_LOCAL (neither one's names visible to the other) or
// RTLD_GLOBAL, in either order: a Join of one facade made in the other library's callback still
// knows it runs on a library thread and returns 1 at once, where a wait would never end.
template <class TSpi> class CJoinOtherSpi final : public TSpi {
public:
    void OnFrontConnected() override { joined.store(joinOther()); }
    std::function<int()> joinOther;
    std::atomic<int> joined{-2};
};

template <class TApi> TApi* CreateLoaded(const char* library, const char* create,
                                         const std::string& flowPath, int mode) {
    void* handle = dlopen(library, RTLD_NOW | mode);
    if (handle == nullptr) {
        return nullptr;
    }
    using TCreate = TApi* (*)(const char*);
    const auto factory = reinterpret_cast<TCreate>(dlsym(handle, create));
    return factory != nullptr ? factory(flowPath.c_str()) : nullptr;
}

struct TLoadCase {
    const char* name;
    int mode;
    bool traderFirst;
};

void PrintTo(const TLoadCase& c, std::ostream* out) { *out << c.name; }

class LoadedByHand : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(LoadedByHand, AJoinInTheOtherLibrarysCallbackReturnsAtOnce) {
    const TLoadCase& c = GetParam();
    korv_test::CFrontProcess front;
    ASSERT_TRUE(front.Start());
    korv_test::CFlowDirectory flow;
    ASSERT_TRUE(flow.Made());
    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        alarm(30);
        CKorvFtdcTraderApi* trader = nullptr;
        CKorvFtdcMduserApi* mduser = nullptr;
        auto loadTrader = [&] {
            trader = CreateLoaded<CKorvFtdcTraderApi>(KORV_TRADER_LIBRARY, kCreateTrader,
                                                      flow.Prefix() + "t", c.mode);
        };
        auto loadMduser = [&] {
            mduser = CreateLoaded<CKorvFtdcMduserApi>(KORV_MDUSER_LIBRARY, kCreateMduser,
                                                      flow.Prefix() + "m", c.mode);
        };
        if (c.traderFirst) {
            loadTrader();
            loadMduser();
        } else {
            loadMduser();
            loadTrader();
        }
        if (trader == nullptr || mduser == nullptr) {
            std::printf("not loaded: %s\n", dlerror());
            std::fflush(stdout);
            _exit(1);
        }
        CJoinOtherSpi<CKorvFtdcTraderSpi> traderSpi;
        CJoinOtherSpi<CKorvFtdcMduserSpi> mduserSpi;
        traderSpi.joinOther = [mduser] { return mduser->Join(); };
        mduserSpi.joinOther = [trader] { return trader->Join(); };
        std::string address = front.Location();
        trader->RegisterSpi(&traderSpi);
        trader->RegisterFront(&address[0]);
        mduser->RegisterSpi(&mduserSpi);
        mduser->RegisterFront(&address[0]);
        trader->Init();
        mduser->Init();
        while (traderSpi.joined.load() == -2 || mduserSpi.joined.load() == -2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        trader->Release();
        mduser->Release();
        std::printf("joined in the other's callback: %d %d\n", traderSpi.joined.load(),
                    mduserSpi.joined.load());
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_EQ(child.signal, 0) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    EXPECT_EQ(korv_test::CountOf(child.out, "joined in the other's callback: 1 1\n"), 1u)
        << child.out;
}

INSTANTIATE_TEST_SUITE_P(
    BothLibraries, LoadedByHand,
    ::testing::Values(TLoadCase{"LocalTraderFirst", RTLD_LOCAL, true},
                      TLoadCase{"LocalMduserFirst", RTLD_LOCAL, false},
                      TLoadCase{"GlobalTraderFirst", RTLD_GLOBAL, true},
                      TLoadCase{"GlobalMduserFirst", RTLD_GLOBAL, false}),
    [](const ::testing::TestParamInfo<TLoadCase>& info) { return info.param.name; });

} // namespace
