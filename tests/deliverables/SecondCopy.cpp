// A program linked with both libraries that loads a second copy of one of them from another path,
// as a plugin host or a test harness does: every copy knows the threads of every other, so a Join
// made in any copy's callback, of a facade of any other copy, returns 1 at once where a wait
// would last until the facade is released. Once the second copy is closed, the first two still
// know each other's threads.
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include "integration/facades/EventWaiter.h"
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"
#include "support/FrontProcess.h"
#include "support/OutputText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

// As for the other program that loads a library by hand: LeakSanitizer's guess at a dlopen'd
// library's thread-local block faults its scan at exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "use_tls=0";
}

namespace {

// Longer than any connect to the loopback front takes; a Join that waits never returns.
constexpr int kConnectBoundMs = 20000;

class IFacade {
public:
    virtual ~IFacade() = default;
    virtual int Join() = 0;
    // Registers the front and starts; in its connected callback, once all are started (a facade
    // not started yet would return from its Join at once in any case), it makes the joins.
    virtual void Start(const std::string& front, std::vector<IFacade*> joined,
                       korv_test::CEventWaiter* started) = 0;
    // The results of its callback's joins, or empty when the callback has not finished them.
    virtual std::string Joined() = 0;
};

template <class TApi, class TSpi> class CFacade final : public IFacade, private TSpi {
public:
    using TCreate = TApi* (*)(const char*);
    CFacade(TCreate create, const std::string& flowPath) : m_api(create(flowPath.c_str())) {}
    ~CFacade() override { m_api->Release(); }

    int Join() override { return m_api->Join(); }
    void Start(const std::string& front, std::vector<IFacade*> joined,
               korv_test::CEventWaiter* started) override {
        m_joined = std::move(joined);
        m_started = started;
        m_front = front;
        m_api->RegisterSpi(this);
        m_api->RegisterFront(&m_front[0]);
        m_api->Init();
    }
    std::string Joined() override {
        return m_events.Wait("joined", 1, kConnectBoundMs) ? m_events.Detail("joined") : "";
    }

private:
    void OnFrontConnected() override {
        if (!m_started->Wait("all", 1, kConnectBoundMs)) {
            return;
        }
        std::string results;
        for (IFacade* other : m_joined) {
            results += (results.empty() ? "" : " ") + std::to_string(other->Join());
        }
        m_events.Note("joined", results);
    }

    TApi* m_api;
    std::string m_front;
    std::vector<IFacade*> m_joined;
    korv_test::CEventWaiter* m_started = nullptr;
    korv_test::CEventWaiter m_events;
};

using CTrader = CFacade<CKorvFtdcTraderApi, CKorvFtdcTraderSpi>;
using CMduser = CFacade<CKorvFtdcMduserApi, CKorvFtdcMduserSpi>;

// Every facade joins every other in its callback; prints "<name> joined: <results>".
// started outlives the facades.
void JoinEachOther(const std::string& front,
                   const std::vector<std::pair<const char*, IFacade*>>& facades,
                   korv_test::CEventWaiter& started) {
    for (const auto& facade : facades) {
        std::vector<IFacade*> others;
        for (const auto& other : facades) {
            if (other.second != facade.second) {
                others.push_back(other.second);
            }
        }
        facade.second->Start(front, others, &started);
    }
    started.Note("all");
    for (const auto& facade : facades) {
        std::printf("%s joined: %s\n", facade.first, facade.second->Joined().c_str());
        std::fflush(stdout);
    }
}

struct TCopyCase {
    const char* name;
    const char* library;
    bool trader;
};

void PrintTo(const TCopyCase& c, std::ostream* out) {
    *out << c.name;
}

class SecondCopy : public ::testing::TestWithParam<TCopyCase> {};

TEST_P(SecondCopy, EveryCopyKnowsTheOthersThreadsBeforeAndAfterTheCopyIsClosed) {
    const TCopyCase& c = GetParam();
    korv_test::CFrontProcess front;
    ASSERT_TRUE(front.Start());
    korv_test::CFlowDirectory flow;
    ASSERT_TRUE(flow.Made());
    // The same file under another path loads as a copy of its own.
    const std::string copyPath = flow.Path("copy.so");
    std::error_code copyError;
    std::filesystem::copy_file(c.library, copyPath, copyError);
    ASSERT_FALSE(copyError) << copyError.message();

    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        // A Join that waits ends only with its facade: the child reports what it saw instead.
        alarm(90);
        void* copy = dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (copy == nullptr) {
            std::printf("dlopen: %s\n", dlerror());
            std::fflush(stdout);
            _exit(1);
        }
        const void* factory =
            dlsym(copy, c.trader ? "_ZN18CKorvFtdcTraderApi19CreateFtdcTraderApiEPKc"
                                 : "_ZN18CKorvFtdcMduserApi19CreateFtdcMduserApiEPKc");
        if (factory == nullptr ||
            factory ==
                (c.trader
                     ? reinterpret_cast<const void*>(&CKorvFtdcTraderApi::CreateFtdcTraderApi)
                     : reinterpret_cast<const void*>(&CKorvFtdcMduserApi::CreateFtdcMduserApi))) {
            std::printf("no second copy\n");
            std::fflush(stdout);
            _exit(1);
        }
        korv_test::CEventWaiter firstStarted;
        korv_test::CEventWaiter secondStarted;
        {
            CTrader trader(&CKorvFtdcTraderApi::CreateFtdcTraderApi, flow.Prefix() + "t");
            CMduser mduser(&CKorvFtdcMduserApi::CreateFtdcMduserApi, flow.Prefix() + "m");
            std::unique_ptr<IFacade> second;
            if (c.trader) {
                second = std::make_unique<CTrader>(
                    reinterpret_cast<CTrader::TCreate>(const_cast<void*>(factory)),
                    flow.Prefix() + "c");
            } else {
                second = std::make_unique<CMduser>(
                    reinterpret_cast<CMduser::TCreate>(const_cast<void*>(factory)),
                    flow.Prefix() + "c");
            }
            JoinEachOther(front.Location(),
                          {{"trader", &trader}, {"mduser", &mduser}, {"copy", second.get()}},
                          firstStarted);
        }
        if (dlclose(copy) != 0) {
            std::printf("dlclose: %s\n", dlerror());
        }
        // Its threads outlive its facades, so its code stays, and so does what the others know
        // of it.
        void* still = dlopen(copyPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        std::printf("copy closed, %s\n", still != nullptr ? "still mapped" : "unmapped");
        if (still != nullptr) {
            dlclose(still);
        }
        CTrader trader(&CKorvFtdcTraderApi::CreateFtdcTraderApi, flow.Prefix() + "t2");
        CMduser mduser(&CKorvFtdcMduserApi::CreateFtdcMduserApi, flow.Prefix() + "m2");
        JoinEachOther(front.Location(), {{"trader", &trader}, {"mduser", &mduser}}, secondStarted);
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_EQ(child.signal, 0) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    const std::vector<std::string> expected = {"trader joined: 1 1", "mduser joined: 1 1",
                                               "copy joined: 1 1",   "copy closed, still mapped",
                                               "trader joined: 1",   "mduser joined: 1"};
    EXPECT_EQ(korv_test::LinesStartingWith(
                  child.out, {"trader joined", "mduser joined", "copy joined", "copy closed"}),
              expected)
        << child.out;
}

INSTANTIATE_TEST_SUITE_P(
    OfEitherLibrary, SecondCopy,
    ::testing::Values(TCopyCase{"OfTheTradingLibrary", KORV_TRADER_LIBRARY, true},
                      TCopyCase{"OfTheMarketDataLibrary", KORV_MDUSER_LIBRARY, false}),
    [](const ::testing::TestParamInfo<TCopyCase>& info) { return info.param.name; });

// Copies that each hold a queued line at exit, with standard output taking nothing, end the
// program after one second of waiting in all, not one second per copy.
TEST(CopiesAtExit, TheWaitForStandardOutputIsOneSecondForTheWholeProcess) {
    constexpr long kStallMs = 1000;
    korv_test::CFlowDirectory flow;
    ASSERT_TRUE(flow.Made());
    std::vector<std::string> copies;
    for (const char* library : {KORV_TRADER_LIBRARY, KORV_TRADER_LIBRARY, KORV_MDUSER_LIBRARY}) {
        copies.push_back(flow.Path("copy" + std::to_string(copies.size()) + ".so"));
        std::error_code copyError;
        std::filesystem::copy_file(library, copies.back(), copyError);
        ASSERT_FALSE(copyError) << copyError.message();
    }
    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        alarm(60);
        const int report = fcntl(1, F_DUPFD_CLOEXEC, 10);
        int out[2];
        if (pipe(out) != 0 || dup2(out[1], 1) != 1) {
            _exit(4);
        }
        fcntl(1, F_SETFL, O_NONBLOCK);
        const std::string filler(4096, '#');
        while (write(1, filler.data(), filler.size()) > 0) {
        }
        fcntl(1, F_SETFL, 0);
        // Runs after the handlers of the copies loaded below, and ends the program there: what
        // comes after them (a leak check's look at what the loader keeps) is no wait of theirs.
        atexit([] { _exit(0); });
        // Each copy's load line finds the output full and waits in that copy's queue.
        for (const std::string& copy : copies) {
            if (dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
                _exit(5);
            }
        }
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const std::string at =
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        if (write(report, at.data(), at.size()) != static_cast<ssize_t>(at.size())) {
            _exit(6);
        }
        exit(0);
    });
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(child.signal, 0);
    ASSERT_EQ(child.exitCode, 0) << child.out;
    const std::chrono::steady_clock::time_point exiting(
        std::chrono::nanoseconds(std::strtoll(child.out.c_str(), nullptr, 10)));
    const long waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(ended - exiting).count();
    // One stall, with room for a loaded run short of what one more copy's stall would add.
    EXPECT_LT(waitedMs, kStallMs + 1500);
    EXPECT_GE(waitedMs, kStallMs);
}

} // namespace
