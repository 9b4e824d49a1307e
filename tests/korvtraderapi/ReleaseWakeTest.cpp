// Who a finish wakes, and where the finishing thread ends: over fake engines, two facades whose
// Releases wait side by side, and a fork made on the finishing thread.
#include "korvtraderapi/TraderFacadeFixture.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korv_test {
namespace {

// A facade over fake engines whose flush stays under way until it is let go.
struct THeldFacade {
    explicit THeldFacade(CFakeTraderEngines& fakes, const char* flow)
        : api(CKorvFtdcTraderApi::CreateFtdcTraderApi(flow)),
          trader(fakes.engines.at("TraderApi")) {
        trader->m_bFlushHeld.store(true);
        release.Watch(*trader);
    }
    CKorvFtdcTraderApi* api;
    CFakeUserEngine* trader;
    CReleaseFromCallback release;
};

// One facade's Release waits on an application thread, another's was made in a callback and
// waits on the finishing thread; each flush is held. The events of either facade make only its
// own waiter look again.
TEST(ReleaseWakes, EachWaitLooksAgainOnlyAtItsOwnFacadesEvents) {
    CFakeTraderEngines fakes;
    THeldFacade onApp(fakes, "flowA/");
    THeldFacade onFinisher(fakes, "flowB/");
    std::thread releasing([&onApp] { onApp.api->Release(); });
    {
        CAsCallbackThread callback;
        onFinisher.api->Release();
    }
    ASSERT_TRUE(WaitFor([&] {
        return onApp.trader->FlushLooks() > 0 && onFinisher.trader->FlushLooks() > 0;
    }));
    struct TDirection {
        CFakeUserEngine* waking;
        CFakeUserEngine* watched;
        const char* what;
    };
    for (const TDirection& d : {TDirection{onFinisher.trader, onApp.trader, "finisher's on app's"},
                                TDirection{onApp.trader, onFinisher.trader, "app's on finisher's"}}) {
        SCOPED_TRACE(d.what);
        const int before = d.watched->FlushLooks();
        const int wakerBefore = d.waking->FlushLooks();
        for (int i = 0; i < 40; ++i) {
            d.waking->WakeRelease();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The waking facade's own waiter looks again, however late the system lets it run.
        EXPECT_TRUE(WaitFor([&] { return d.waking->FlushLooks() > wakerBefore; }));
        EXPECT_LE(d.watched->FlushLooks() - before, 2);
    }
    onApp.trader->EndFlush();
    onFinisher.trader->EndFlush();
    releasing.join();
    EXPECT_EQ(onApp.release.Freed(), 1);
    EXPECT_TRUE(WaitFor([&] { return onFinisher.release.Freed() == 1; }));
}

constexpr int kExitHandlerRan = 7;

// A child forked by code that the finishing thread runs goes on on that thread's copy: the child
// ends as soon as it is back in the library, touching nothing of the parent's releases, with
// status 0 and nothing run on the way out. The parent finishes as ever.

TEST(FinisherInForkChild, TheChildEndsAtOnceWithStatusZeroRunningNoExitHandler) {
    CFakeTraderEngines fakes;
    THeldFacade forking(fakes, "flowA/");
    std::atomic<pid_t> child{0};
    forking.trader->m_onRelease = [&child] {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child's end runs none of its handlers: this one would tell by its status.
            std::atexit([] { _exit(kExitHandlerRan); });
            return;
        }
        child.store(pid);
    };
    THeldFacade other(fakes, "flowB/");
    {
        CAsCallbackThread callback;
        forking.api->Release();
        other.api->Release();
    }
    forking.trader->EndFlush();
    ASSERT_TRUE(WaitFor([&child] { return child.load() > 0; }));
    int status = -1;
    const bool ended = WaitFor([&] { return waitpid(child.load(), &status, WNOHANG) > 0; },
                               std::chrono::seconds(10));
    if (!ended) {
        kill(child.load(), SIGKILL);
        waitpid(child.load(), &status, 0);
    }
    EXPECT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    other.trader->EndFlush();
    EXPECT_TRUE(WaitFor([&] { return other.release.Freed() == 1; }));
    // The forking facade's finish goes on in the parent after the fork: the fakes stay until it
    // is done.
    EXPECT_EQ(forking.api->Join(), 0);
}

} // namespace
} // namespace korv_test
