// The notification pipe on a reactor that is not running: the test moves the injected clock,
// refreshes the reactor's clock and serves single turns itself.
#include "event/PipeEventHandler.h"
#include "event/PrintedTexts.h"
#include "event/SelectReactor.h"
#include "support/ChildProcess.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace varno_nkt;
using korv_test::CManualClock;
using korv_test::RunInChild;

namespace {

// What the child prints last: its reactor's thread object going away.
const std::string kThreadClosed = text::kThreadCloseLine;
const std::string kThreadClosedPattern =
    std::regex_replace(kThreadClosed, std::regex("[()]"), "\\$&");

int ReadId(CPipeEventHandler& pipe) {
    int r = NO_DESCRIPTOR;
    int w = NO_DESCRIPTOR;
    pipe.GetIds(&r, &w);
    return r;
}

// Notifications written and not yet read, as the kernel counts them.
long long UnreadBytes(CPipeEventHandler& pipe) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(ReadId(pipe)));
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("eventfd-count:", 0) == 0) {
            return static_cast<long long>(std::stoull(line.substr(14), nullptr, 16));
        }
    }
    return -1;
}

class PipeRate : public ::testing::Test {
protected:
    void Advance(int ms) {
        clock.AdvanceMilliseconds(ms);
        reactor.SyncTime();
    }
    void NotifyTimes(int n) {
        for (int i = 0; i < n; ++i) {
            pipe.Notify();
        }
    }

    CManualClock clock{1000000};
    CSelectReactor reactor;
    CPipeEventHandler pipe{&reactor};
};

TEST_F(PipeRate, NothingWrittenInTheFirstWindow) {
    ASSERT_TRUE(pipe.IsOpen());
    NotifyTimes(3);
    Advance(15);
    pipe.Notify();
    EXPECT_EQ(pipe.GetBytesWritten(), 0u);
    EXPECT_TRUE(reactor.GetNotifyFlag());
    Advance(1);
    pipe.Notify();
    EXPECT_EQ(pipe.GetBytesWritten(), 1u);
}

TEST_F(PipeRate, AtMostOneUnreadByte) {
    Advance(16);
    pipe.Notify();
    pipe.Notify();
    EXPECT_EQ(pipe.GetBytesWritten(), 1u);
    EXPECT_EQ(UnreadBytes(pipe), 1);

    reactor.DispatchIOs(); // the reactor reads it
    EXPECT_EQ(pipe.GetBytesRead(), 1u);
    EXPECT_EQ(UnreadBytes(pipe), 0);
    pipe.Notify();
    EXPECT_EQ(pipe.GetBytesWritten(), 2u);
    EXPECT_EQ(UnreadBytes(pipe), 1);
}

// Someone else's write to the descriptor (it may sit at 1 or 2 for an instant while those are
// closed) costs one read, whatever count it adds; the notifications go on as before.
TEST_F(PipeRate, ForeignWriteIsTakenInOneReadAndLosesNoNotification) {
    Advance(16);
    pipe.Notify();
    const char stray[] = "printf!\n";
    ASSERT_EQ(write(ReadId(pipe), stray, 8), 8);
    // Of any other length it is refused, for the writer only.
    EXPECT_EQ(write(ReadId(pipe), "oops\n", 5), -1);
    EXPECT_EQ(errno, EINVAL);

    reactor.DispatchIOs();
    EXPECT_EQ(UnreadBytes(pipe), 0);
    EXPECT_EQ(pipe.GetBytesRead(), pipe.GetBytesWritten());
    pipe.Notify();
    pipe.Notify();
    EXPECT_EQ(UnreadBytes(pipe), 1);
    EXPECT_EQ(pipe.GetBytesWritten(), 2u);
    reactor.DispatchIOs();
    EXPECT_EQ(UnreadBytes(pipe), 0);
    EXPECT_EQ(pipe.GetBytesRead(), 2u);
}

// A 20 ms window allows 40 calls per millisecond: 800 calls, counting the one that closes it.
TEST_F(PipeRate, FastWindowPausesTheNextOne) {
    struct {
        int calls;
        bool writesNext;
    } cases[] = {{800, true}, {801, false}, {10, true}};
    for (const auto& c : cases) {
        Advance(16);
        pipe.Notify(); // closes the window before: the case's window starts here
        NotifyTimes(c.calls - 1);
        Advance(20);
        pipe.Notify();
        reactor.DispatchIOs();
        ASSERT_EQ(UnreadBytes(pipe), 0) << c.calls;
        uint32_t before = pipe.GetBytesWritten();
        pipe.Notify();
        EXPECT_EQ(pipe.GetBytesWritten() - before, c.writesNext ? 1u : 0u) << c.calls;
        reactor.DispatchIOs();
    }
}

// The reactor sleeps past a short turn only while the next call is sure to write (or finds a
// notification still unread): never in the first window, nor when that call may pause writing.
TEST_F(PipeRate, ArmsOnlyWhenTheNextCallWrites) {
    EXPECT_FALSE(pipe.ArmWake());
    Advance(16);
    EXPECT_TRUE(pipe.ArmWake());
    pipe.DisarmWake();
    pipe.Notify();
    reactor.DispatchIOs();

    NotifyTimes(900); // within the open window: writes go on
    EXPECT_TRUE(pipe.ArmWake());
    pipe.DisarmWake();
    reactor.DispatchIOs();
    Advance(16); // the call that closes this window pauses writing
    EXPECT_FALSE(pipe.ArmWake());
    uint32_t before = pipe.GetBytesWritten();
    pipe.Notify();
    EXPECT_EQ(pipe.GetBytesWritten(), before);
    EXPECT_FALSE(pipe.ArmWake());
    Advance(16);
    EXPECT_TRUE(pipe.ArmWake());
    pipe.DisarmWake();
    pipe.Notify();
    EXPECT_EQ(pipe.GetBytesWritten(), before + 1);

    // Without a descriptor no call ever writes.
    CPipeEventHandler unbuilt(&reactor, false);
    Advance(100);
    EXPECT_FALSE(unbuilt.ArmWake());
}

// Once armed, a call that pauses writing still wakes the reactor: it may have looked at the
// window just before that call closed it. Disarmed, the pause holds again.
TEST_F(PipeRate, ArmedReactorIsWokenInAPausedWindow) {
    Advance(16);
    pipe.Notify();
    NotifyTimes(900);
    reactor.DispatchIOs();
    ASSERT_EQ(UnreadBytes(pipe), 0);
    ASSERT_TRUE(pipe.ArmWake()); // the window is open and writing
    Advance(16);
    uint32_t before = pipe.GetBytesWritten();
    pipe.Notify(); // closes the fast window: paused
    pipe.Notify(); // one notification unread is enough
    EXPECT_EQ(pipe.GetBytesWritten(), before + 1);
    pipe.DisarmWake();
    reactor.DispatchIOs();
    pipe.Notify();
    EXPECT_EQ(pipe.GetBytesWritten(), before + 1);
    EXPECT_EQ(UnreadBytes(pipe), 0);
}

// The line keeps its form; behind it is one event descriptor of the process, no socket.
TEST(PipeEventHandler, PrintsItsLineAndOpensNoSocket) {
    auto r = RunInChild([] {
        CSelectReactor reactor;
        CPipeEventHandler pipe(&reactor);
        char target[PATH_MAX] = {};
        std::string link = "/proc/self/fd/" + std::to_string(ReadId(pipe));
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        printf("open=%d pid=%d fd=%s\n", pipe.IsOpen() ? 1 : 0, int(getpid()),
               n > 0 ? target : "?");
    });
    // No socket stands behind the pipe: the line names the loopback address with port 0.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("pSvc=tcp://(?:127)\\.0\\.0\\.1:0 getpid=([0-9]+)\n"
                                            "open=1 pid=([0-9]+) fd=anon_inode:\\[eventfd\\]\n" +
                                            kThreadClosedPattern)))
        << r.out;
    EXPECT_EQ(m[1], m[2]);
}

// Without a descriptor to spare the pipe fails: its fault lines, and the process goes on.
TEST(PipeEventHandler, UnbuildablePipeFailsWithoutStopping) {
    auto r = RunInChild([] {
        CSelectReactor reactor;
        {
            // One pipe first, while descriptors are free: the sanitizers' type checks need one
            // of their own the first time they meet a class.
            CPipeEventHandler warmUp(&reactor);
        }
        rlimit limit{64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        int fds[64];
        int n = 0;
        while (n < 64 && (fds[n] = dup(0)) >= 0) {
            ++n;
        }
        CPipeEventHandler pipe(&reactor);
        for (int i = 0; i < n; ++i) {
            close(fds[i]);
        }
        pipe.Notify();
        printf("open=%d watched=%d\n", pipe.IsOpen() ? 1 : 0, ReadId(pipe));
    });
    EXPECT_EQ(r.exitCode, 0);
    const std::string file = " of file nkt_frame/source/event/PipeEventHandler.cpp\n";
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("(^|\n)RuntimeError:Can not create socket for Pipe in line [0-9]+" +
                          file + "RuntimeError:Create Pipe failed ! in line [0-9]+" + file +
                          "open=0 watched=-1\n" + kThreadClosedPattern + "$")))
        << r.out;
}

// A read that fails for good is reported once, then the descriptor is no longer watched.
TEST(PipeEventHandler, FailingReadStopsWatching) {
    auto r = RunInChild([] {
        CSelectReactor reactor;
        CPipeEventHandler pipe(&reactor);
        // A directory in the pipe's place: always readable, and every read fails.
        int directory = open("/", O_RDONLY | O_CLOEXEC);
        dup2(directory, ReadId(pipe));
        close(directory);
        reactor.DispatchIOs();
        reactor.DispatchIOs();
        printf("watched=%d\n", ReadId(pipe));
    });
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nREAD::[^\n]*\nwatched=-1\n" + kThreadClosedPattern + "$")))
        << r.out;
    EXPECT_EQ(r.out.find("READ::"), r.out.rfind("READ::")) << r.out;
}

} // namespace
