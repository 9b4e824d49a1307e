// The notification pipe on a reactor that is not running: the test moves the injected clock,
// refreshes the reactor's clock and serves single turns itself.
#include "event/PipeEventHandler.h"
#include "event/PrintedTexts.h"
#include "event/SelectReactor.h"
#include "support/ChildProcess.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
    int r = 0;
    int w = 0;
    pipe.GetIds(&r, &w);
    return r;
}

// Loopback delivery is immediate in practice; the short wait only guards against a slow hand-over.
int UnreadBytes(CPipeEventHandler& pipe) {
    pollfd p{ReadId(pipe), POLLIN, 0};
    poll(&p, 1, 100);
    int n = -1;
    ioctl(ReadId(pipe), FIONREAD, &n);
    return n;
}

int ConnectLoopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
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

TEST(PipeEventHandler, PrintsWhereItListensAndClosesTheListener) {
    auto r = RunInChild([] {
        CSelectReactor reactor;
        CPipeEventHandler pipe(&reactor);
        printf("open=%d pid=%d\n", pipe.IsOpen() ? 1 : 0, int(getpid()));
    });
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m,
                                 std::regex("pSvc=tcp://127\\.0\\.0\\.1:([0-9]+) getpid=([0-9]+)\n"
                                            "open=1 pid=([0-9]+)\n" +
                                            kThreadClosedPattern)))
        << r.out;
    EXPECT_EQ(m[2], m[3]);
    int port = std::stoi(m[1]);
    EXPECT_GT(port, 0);
    EXPECT_EQ(ConnectLoopback(port), -1);
}

// The stand-in for standard output connects to the pipe's listener the moment the listening line
// is printed, before the pipe's own write end connects: the stranger is first in line.
struct TStranger {
    std::string text;
    int socket = -1;
};

ssize_t ConnectOnListenLine(void* cookie, const char* data, size_t size) {
    auto* s = static_cast<TStranger*>(cookie);
    s->text.append(data, size);
    std::smatch m;
    if (s->socket < 0 && std::regex_search(s->text, m, std::regex("127\\.0\\.0\\.1:([0-9]+) "))) {
        s->socket = ConnectLoopback(std::stoi(m[1]));
    }
    return ssize_t(size);
}

TEST(PipeEventHandler, RefusesAStrangerAndPairsWithItsOwnEnd) {
    auto r = RunInChild([] {
        CManualClock clock(1000000);
        CSelectReactor reactor;
        TStranger stranger;
        cookie_io_functions_t io{nullptr, ConnectOnListenLine, nullptr, nullptr};
        FILE* real = stdout;
        stdout = fopencookie(&stranger, "w", io);
        CPipeEventHandler pipe(&reactor);
        fclose(stdout);
        stdout = real;

        // The stranger was connected first and then closed by the pipe.
        char byte = 0;
        pollfd p{stranger.socket, POLLIN, 0};
        bool closed = stranger.socket >= 0 && poll(&p, 1, 5000) == 1 &&
                      recv(stranger.socket, &byte, 1, 0) == 0;
        clock.AdvanceMilliseconds(16);
        reactor.SyncTime();
        pipe.Notify();
        reactor.DispatchIOs();
        printf("open=%d stranger=%d closed=%d read=%u\n", pipe.IsOpen() ? 1 : 0,
               stranger.socket >= 0 ? 1 : 0, closed ? 1 : 0, pipe.GetBytesRead());
    });
    EXPECT_EQ(r.out, "open=1 stranger=1 closed=1 read=1\n" + kThreadClosed);
}

// Without descriptors to spare the pipe fails: its fault lines, and the process goes on.
TEST(PipeEventHandler, UnbuildablePipeFailsWithoutStopping) {
    struct {
        int spare;
        const char* fault;
    } cases[] = {{0, "create pipe_server failed!!"}, {1, "Can not create socket for Pipe"}};
    for (const auto& c : cases) {
        auto r = RunInChild([&] {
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
            for (int i = 0; i < c.spare && n > 0; ++i) {
                close(fds[--n]);
            }
            CPipeEventHandler pipe(&reactor);
            for (int i = 0; i < n; ++i) {
                close(fds[i]);
            }
            pipe.Notify();
            printf("open=%d\n", pipe.IsOpen() ? 1 : 0);
        });
        EXPECT_EQ(r.exitCode, 0) << c.fault;
        const std::string file = " of file nkt_frame/source/event/PipeEventHandler.cpp\n";
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex(std::string("(^|\n)RuntimeError:") + c.fault + " in line [0-9]+" +
                              file + "RuntimeError:Create Pipe failed ! in line [0-9]+" + file +
                              "open=0\n" + kThreadClosedPattern + "$")))
            << r.out;
    }
}

// End of file on the read end is reported once, then the read end is no longer watched.
TEST(PipeEventHandler, EndOfFileStopsWatching) {
    auto r = RunInChild([] {
        CSelectReactor reactor;
        CPipeEventHandler pipe(&reactor);
        shutdown(ReadId(pipe), SHUT_RD);
        reactor.DispatchIOs();
        reactor.DispatchIOs();
        printf("watched=%d\n", ReadId(pipe));
    });
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nREAD::[^\n]*\nwatched=0\n" + kThreadClosedPattern + "$")))
        << r.out;
    EXPECT_EQ(r.out.find("READ::"), r.out.rfind("READ::")) << r.out;
}

} // namespace
