// An engine whose session cannot get a block for the frames it sends, against the loopback test
// front: the system refuses the send cache's blocks while the test says so.
#include "korvuserapi/BaseEngineKit.h"

#include "channelprotocol/ChannelProtocol.h"
#include "support/FrontTest.h"
#include "support/OutputText.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <thread>

namespace {

std::atomic<bool> g_refuseSendBlocks{false};
std::atomic<long> g_polls{0};

} // namespace

// Only the framework maps blocks of the send cache's size; the C library maps through its own
// entry, which this does not see.
extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd,
                      off_t offset) {
    using TMap = void* (*)(void*, size_t, int, int, int, off_t);
    static const TMap next = reinterpret_cast<TMap>(dlsym(RTLD_NEXT, "mmap"));
    if (g_refuseSendBlocks.load() &&
        length == size_t(varno_nkt::CChannelProtocol::SEND_CACHE_BLOCK_SIZE)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return next(address, length, protection, flags, fd, offset);
}

// Every wait of the process's loops, counted.
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* limit, const sigset_t* mask) {
    using TPoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    static const TPoll next = reinterpret_cast<TPoll>(dlsym(RTLD_NEXT, "ppoll"));
    g_polls.fetch_add(1);
    return next(fds, count, limit, mask);
}

namespace {

class CSessionSpi : public CKorvFtdcUserSpi {
public:
    void OnFrontConnected() override { connected.fetch_add(1); }
    void OnFrontDisconnected(int reason) override {
        lastReason = reason;
        disconnected.fetch_add(1);
    }
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> lastReason{0};
};

using SendCacheOutOfMemory = korv_test::CFrontTest;

// The first frame a session sends finds no room: the session fails at once, with its line, the
// connection is told lost and made again after the usual interval, its thread sleeps meanwhile,
// and the Release that follows has nothing left to wait for.
TEST_F(SendCacheOutOfMemory, SessionFailsAtOnceSleepsUntilItsNextAttemptAndReleasesPromptly) {
    korv_test::CStdoutCapture capture;
    CSessionSpi spi;
    auto* engine = new korv_test::CBaseTestEngine(FlowPath(), "TraderApi");
    engine->RegisterSpi(&spi);
    engine->RegisterFront(&address[0]);
    g_refuseSendBlocks = true;
    engine->Init(1);
    const bool connected =
        korv_test::WaitFor([&] { return spi.connected.load() == 1; }, std::chrono::seconds(15));
    const bool lost =
        korv_test::WaitFor([&] { return spi.disconnected.load() == 1; }, std::chrono::seconds(3));
    // The next attempt is 5 s away: a loop that waited for readiness it does not use would
    // turn thousands of times in this second.
    const long pollsBefore = g_polls.load();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long turns = g_polls.load() - pollsBefore;
    const bool again =
        korv_test::WaitFor([&] { return spi.connected.load() == 2; }, std::chrono::seconds(15));
    const bool lostAgain =
        korv_test::WaitFor([&] { return spi.disconnected.load() == 2; }, std::chrono::seconds(3));
    const auto releaseBegun = std::chrono::steady_clock::now();
    engine->Release();
    const auto releaseTook = std::chrono::steady_clock::now() - releaseBegun;
    g_refuseSendBlocks = false;
    const std::string out = capture.Finish();

    ASSERT_TRUE(connected) << out;
    ASSERT_TRUE(lost) << out;
    EXPECT_EQ(spi.lastReason.load(), 0x1002);
    EXPECT_LT(turns, 50);
    ASSERT_TRUE(again) << out;
    EXPECT_TRUE(lostAgain) << out;
    // Well below the 3 s that a Release gives what is still queued.
    EXPECT_LT(releaseTook, std::chrono::milliseconds(2000));
    EXPECT_EQ(korv_test::CountOf(out, "RuntimeError:Can not send package, out of memory in line "),
              2u)
        << out;
    EXPECT_EQ(front.Stat("logins"), 0);
}

} // namespace
