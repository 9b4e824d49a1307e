// A callback that forks, and whose child returns from it, also after it made and logged in a
// facade of its own there: the child ends as soon as it is back in the library, with status 0
// and nothing run on the way out, and the parent's connection goes on untouched.
#include "DepthRecord.h"
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontTest.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korv_test {
namespace {

// Forks at its first call, from a callback; the child returns from that callback. A call in the
// child after that is a callback that should not have come there: it is counted through a pipe.
class CForkOnce {
public:
    CForkOnce() : m_parent(getpid()) {
        if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            m_pipe[0] = m_pipe[1] = -1;
        }
    }
    ~CForkOnce() {
        if (m_child > 0 && !m_reaped) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        close(m_pipe[0]);
        close(m_pipe[1]);
    }
    enum EWhere { PARENT, NEW_CHILD, CHILD_LATER };
    EWhere Fork() {
        if (getpid() != m_parent) {
            const char later = 'x';
            ssize_t n = write(m_pipe[1], &later, 1);
            (void)n;
            return CHILD_LATER;
        }
        if (m_forked.exchange(true)) {
            return PARENT;
        }
        const pid_t made = fork();
        if (made == 0) {
            return NEW_CHILD;
        }
        m_child = made;
        return PARENT;
    }
    bool Forked() const { return m_child.load() > 0; }
    // The child's exit status; -1 when it is still there after the time given (it is killed at
    // the end) or did not exit.
    int Status(int milliseconds = 10000) {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (waitpid(m_child, &status, WNOHANG) != m_child) {
            if (std::chrono::steady_clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The callbacks the child got after the one it forked in, so far.
    int LaterInChild() {
        char later[512];
        const ssize_t n = read(m_pipe[0], later, sizeof later);
        m_later += n > 0 ? static_cast<int>(n) : 0;
        return m_later;
    }

private:
    const pid_t m_parent;
    int m_pipe[2];
    std::atomic<bool> m_forked{false};
    std::atomic<pid_t> m_child{0};
    bool m_reaped = false;
    int m_later = 0;
};

// Requests or records under way as the callback forks, which the child must not serve, and
// those that follow.
constexpr int kAtFork = 20;
constexpr int kAfterFork = 400;

// What the child does in the callback before it returns: nothing, or make a facade of its own
// and log it in, whose threads are still there as it returns.
enum class EChild { Returns, LogsInAFacadeThenReturns };
const char* NameOf(EChild child) {
    return child == EChild::Returns ? "Returns" : "LogsInAFacadeThenReturns";
}
void PrintTo(EChild child, std::ostream* out) { *out << NameOf(child); }

// The status of a child that ran its exit handlers.
constexpr int kExitHandlerRan = 7;
// The status of a child whose own facade did not log in.
constexpr int kOwnFacadeNotLoggedIn = 3;

class ForkInCallbackTest : public CFrontTest, public ::testing::WithParamInterface<EChild> {
protected:
    void SetUp() override {
        if (kThreadSanitizer && GetParam() == EChild::LogsInAFacadeThenReturns) {
            GTEST_SKIP() << "the thread sanitizer cannot follow a fork child of a threaded "
                            "process that starts threads of its own";
        }
        CFrontTest::SetUp();
    }
};

// What the callbacks of either facade note.
template <class TSpi>
struct TNotingSpi : TSpi {
    CEventWaiter events;

    void OnFrontConnected() override { events.Note("connected"); }
    void OnFrontDisconnected(int) override { events.Note("disconnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("login");
    }
};

// Starts the facade and logs it in.
template <class TApi, class TSpi>
::testing::AssertionResult LogIn(TApi* api, TSpi& spi, std::string& address, const char* user) {
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    if (!spi.events.Wait("connected")) {
        return ::testing::AssertionFailure() << "not connected";
    }
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, user);
    std::strcpy(login.Password, "p1");
    if (api->ReqUserLogin(&login, 1) != 0 || !spi.events.Wait("login")) {
        return ::testing::AssertionFailure() << "not logged in";
    }
    return ::testing::AssertionSuccess();
}

template <class TApi>
TApi* MakeFacade(const std::string& flow);
template <>
CKorvFtdcTraderApi* MakeFacade(const std::string& flow) {
    return CKorvFtdcTraderApi::CreateFtdcTraderApi(flow.c_str());
}
template <>
CKorvFtdcMduserApi* MakeFacade(const std::string& flow) {
    return CKorvFtdcMduserApi::CreateFtdcMduserApi(flow.c_str());
}

// The one callback a test forks in notes its event in the parent only; the child does there what
// the test asks, then returns.
template <class TApi, class TSpi>
struct TForkingSpi : TNotingSpi<TSpi> {
    TForkingSpi(EChild child, std::string address, std::string flow)
        : child(child), address(std::move(address)), flow(std::move(flow)) {}
    CForkOnce forker;
    const EChild child;
    std::string address;
    const std::string flow;

    void ForkThenNote(const char* event) {
        const CForkOnce::EWhere where = forker.Fork();
        if (where == CForkOnce::PARENT) {
            this->events.Note(event);
        }
        if (where != CForkOnce::NEW_CHILD) {
            return;
        }
        std::atexit([] { _exit(kExitHandlerRan); });
        if (child == EChild::LogsInAFacadeThenReturns) {
            // Neither released nor freed: the child's end takes its threads along.
            auto* own = new TNotingSpi<TSpi>;
            if (!LogIn(MakeFacade<TApi>(flow + "child-"), *own, address, "u2")) {
                _exit(kOwnFacadeNotLoggedIn);
            }
        }
    }
};

// Also when an assertion ends the test: the callback object outlives the facade.
template <class TApi>
struct TReleaseAtEnd {
    TApi* api;
    ~TReleaseAtEnd() { api->Release(); }
};

// All that was under way and all that followed reached the parent, untouched by the child.
template <class TSpi>
void ExpectTheParentLeftAlone(TSpi& spi, const char* event) {
    EXPECT_TRUE(spi.events.Wait(event, kAtFork + kAfterFork))
        << spi.events.Count(event) << " of " << kAtFork + kAfterFork << " " << event;
    // Bounded by the child's own login, which it waits for 30 s at most.
    EXPECT_EQ(spi.forker.Status(40000), 0);
    EXPECT_EQ(spi.forker.LaterInChild(), 0);
    EXPECT_EQ(spi.events.Count("disconnected"), 0);
}

TEST_P(ForkInCallbackTest, TraderOrdersAfterTheForkAreAllAnsweredInTheParent) {
    struct CSpi : TForkingSpi<CKorvFtdcTraderApi, CKorvFtdcTraderSpi> {
        using TForkingSpi::TForkingSpi;
        void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                              bool) override {
            ForkThenNote("answer");
        }
    } spi(GetParam(), address, FlowPath());
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    TReleaseAtEnd<CKorvFtdcTraderApi> release{api};
    ASSERT_TRUE(LogIn(api, spi, address, "u1"));

    CFTDKorvReqOrderInsertField order;
    for (int sent = 0; sent < kAtFork; ++sent) {
        ASSERT_EQ(api->ReqOrderInsert(&order, 2 + sent), 0);
    }
    ASSERT_TRUE(spi.events.Wait("answer"));
    ASSERT_TRUE(spi.forker.Forked());
    // Within the flow control's window: a refused request waits for an answer to make room.
    for (int sent = 0; sent < kAfterFork;) {
        if (api->ReqOrderInsert(&order, 100 + sent) == 0) {
            ++sent;
        } else {
            ASSERT_TRUE(spi.events.Wait("answer", spi.events.Count("answer") + 1));
        }
    }
    ExpectTheParentLeftAlone(spi, "answer");
}

TEST_P(ForkInCallbackTest, DepthRecordsAfterTheForkAllReachTheParent) {
    struct CSpi : TForkingSpi<CKorvFtdcMduserApi, CKorvFtdcMduserSpi> {
        using TForkingSpi::TForkingSpi;
        void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField*) override {
            ForkThenNote("record");
        }
    } spi(GetParam(), address, FlowPath());
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str());
    TReleaseAtEnd<CKorvFtdcMduserApi> release{api};
    api->SubscribeMarketDataTopic(100, 2);
    ASSERT_TRUE(LogIn(api, spi, address, "md"));

    const std::string depth = std::string(" 0x30d1 ") + kDepthBytes;
    ASSERT_TRUE(front.Command("publish 100 0x50c8 " + std::to_string(kAtFork) + depth));
    ASSERT_TRUE(spi.events.Wait("record"));
    ASSERT_TRUE(spi.forker.Forked());
    ASSERT_TRUE(front.Command("publish 100 0x50c8 " + std::to_string(kAfterFork) + depth));
    ExpectTheParentLeftAlone(spi, "record");
}

INSTANTIATE_TEST_SUITE_P(Child, ForkInCallbackTest,
                         ::testing::Values(EChild::Returns, EChild::LogsInAFacadeThenReturns),
                         [](const ::testing::TestParamInfo<EChild>& info) {
                             return std::string(NameOf(info.param));
                         });

} // namespace
} // namespace korv_test
