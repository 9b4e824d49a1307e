// What a daemon or a service meets: standard streams that are closed, and signals that it blocks
// and waits for in a thread of its own, after its facades run. The program lives in
// DaemonAlone.cpp; the threads' signal mask is looked at here, in a callback.
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/ChildProcess.h"
#include "support/FrontTest.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#ifndef KORV_DAEMON_APP_PATH
#define KORV_DAEMON_APP_PATH "daemon_program"
#endif

namespace korv_test {
namespace {

using DaemonTest = CFrontTest;

constexpr char kAnswered[] = "trader login=1 order=1 md login=1 sub=1\n";

std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every counter and resume file holds its one line and nothing else: no text printed to a
// standard stream reached it.
void ExpectOnlyTheirLines(const std::string& folder, const std::string& prefix) {
    const std::regex line("[0-9 ,]*\n");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) {
            continue;
        }
        ++files;
        const std::string text = Contents(entry.path());
        EXPECT_TRUE(std::regex_match(text, line)) << entry.path() << ": \"" << text << "\"";
    }
    EXPECT_GT(files, 0) << "no flow files of " << prefix;
}

// Descriptor 0 closed just before Init, and 0, 1 and 2 closed from the program's start (before
// the libraries load, and as main begins), as daemons and services without standard input are:
// both facades log in and answer, and no descriptor of the libraries takes the place of a
// standard stream, so that what the program prints there reaches none of them.
TEST_F(DaemonTest, ClosedStandardStreamsAreLeftClosedAndBothFacadesWork) {
    struct TCase {
        const char* mode;
        const char* standard; // the report of descriptors 0, 1 and 2 that must come
    } const cases[] = {
        {"stdin", "fd 0: -\n"},
        {"closed", "fd 0: -\nfd 1: -\nfd 2: -\n"},
        {"closed-in-main", "fd 0: -\nfd 1: -\nfd 2: -\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string mode = c.mode;
        const std::string flow = FlowPath() + mode + "-";
        const TChildResult run = RunInChild([&] {
            std::string report = "1";
            if (mode != "stdin") {
                report = std::to_string(fcntl(1, F_DUPFD, 10));
            }
            if (mode == "closed") {
                close(0);
                close(1);
                close(2);
            }
            execl(KORV_DAEMON_APP_PATH, KORV_DAEMON_APP_PATH, mode.c_str(), address.c_str(),
                  flow.c_str(), report.c_str(), static_cast<char*>(nullptr));
        });
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find(kAnswered), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.standard), std::string::npos) << run.out;
        ExpectOnlyTheirLines(FlowPath(), mode + "-");
    }
}

// The daemon blocks the signal after its facades run and waits for it in a watching thread: the
// signal sent to the process reaches the watcher, and the program ends from its own shutdown,
// instead of by the signal's default action on a library thread.
TEST_F(DaemonTest, ASignalBlockedAfterInitReachesTheApplicationsWatcher) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string number = std::to_string(signal);
        const TChildResult run = RunInChild([&] {
            execl(KORV_DAEMON_APP_PATH, KORV_DAEMON_APP_PATH, "signal", address.c_str(),
                  FlowPath().c_str(), number.c_str(), static_cast<char*>(nullptr));
        });
        EXPECT_EQ(run.signal, 0) << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find(kAnswered), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("watcher got " + number + "\n"), std::string::npos) << run.out;
    }
}

// The signals whose state in mask differs from a library thread's: blocked, but for the faults
// a thread raises itself. The C library's own signals between 31 and SIGRTMIN are never blocked,
// and SIGKILL and SIGSTOP cannot be.
std::string UnlikeALibraryThread(const sigset_t& mask) {
    std::string unlike;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || (signal > 31 && signal < SIGRTMIN)) {
            continue;
        }
        const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE ||
                           signal == SIGILL || signal == SIGTRAP || signal == SIGSYS ||
                           signal == SIGABRT;
        if ((sigismember(&mask, signal) == 1) == fault) {
            unlike += std::to_string(signal) + (fault ? " blocked " : " open ");
        }
    }
    return unlike;
}

// Notes, once, the signal mask of the thread its first callback comes on.
template <class TSpiBase>
class CMaskSpi : public TSpiBase {
public:
    CEventWaiter events;
    void OnFrontConnected() override {
        sigset_t mask;
        sigemptyset(&mask);
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        events.Note("connected", UnlikeALibraryThread(mask));
    }
};

// Init called on a thread with the mask given.
template <class TApi, class TSpi>
void InitWithMask(TApi* api, TSpi& spi, std::string front, bool blockAll) {
    api->RegisterSpi(&spi);
    api->RegisterFront(&front[0]);
    std::thread caller([&] {
        sigset_t mask;
        if (blockAll) {
            sigfillset(&mask);
        } else {
            sigemptyset(&mask);
        }
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        api->Init();
    });
    caller.join();
}

TEST_F(DaemonTest, CallbacksRunWithOnlyTheFaultSignalsOpenWhateverInitsCallerBlocked) {
    for (bool blockAll : {false, true}) {
        SCOPED_TRACE(blockAll ? "Init with every signal blocked" : "Init with none blocked");
        CMaskSpi<CKorvFtdcTraderSpi> trader;
        CKorvFtdcTraderApi* traderApi =
            CKorvFtdcTraderApi::CreateFtdcTraderApi((FlowPath() + "t").c_str());
        InitWithMask(traderApi, trader, address, blockAll);
        CMaskSpi<CKorvFtdcMduserSpi> md;
        CKorvFtdcMduserApi* mdApi =
            CKorvFtdcMduserApi::CreateFtdcMduserApi((FlowPath() + "m").c_str());
        InitWithMask(mdApi, md, address, blockAll);
        ASSERT_TRUE(trader.events.Wait("connected"));
        ASSERT_TRUE(md.events.Wait("connected"));
        EXPECT_EQ(trader.events.Detail("connected"), "");
        EXPECT_EQ(md.events.Detail("connected"), "");
        traderApi->Release();
        mdApi->Release();
    }
}

// The path of strace on the PATH, or empty.
std::string StracePath() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/strace";
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

// One line of "strace -ttt": "<seconds> <name>(<arguments>) = <result>", padded before the "=".
struct TTracedCall {
    double time = 0;
    std::string name;
    std::string args;
    long result = -1;
};

std::vector<TTracedCall> ReadTrace(const std::filesystem::path& file) {
    std::vector<TTracedCall> calls;
    std::istringstream text(Contents(file));
    for (std::string line; std::getline(text, line);) {
        const size_t space = line.find(' ');
        const size_t open = line.find('(', space);
        // The result follows the closing parenthesis, after padding.
        const size_t equals = line.rfind(" = ");
        const size_t close = equals == std::string::npos ? equals : line.rfind(')', equals);
        if (space == std::string::npos || open == std::string::npos ||
            close == std::string::npos || close < open ||
            line.find_first_not_of(' ', close + 1) != equals + 1) {
            continue;
        }
        TTracedCall call;
        call.time = std::strtod(line.c_str(), nullptr);
        call.name = line.substr(space + 1, open - space - 1);
        call.args = line.substr(open + 1, close - open - 1);
        const char* result = line.c_str() + equals + 3;
        char* end = nullptr;
        call.result = std::strtol(result, &end, 10);
        if (end == result) {
            call.result = -1;
        }
        calls.push_back(call);
    }
    return calls;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// Whether a traced call makes a descriptor.
bool MakesDescriptor(const TTracedCall& call) {
    static const char* const kMakers[] = {
        "open",   "openat",     "creat",         "socket",         "accept",
        "accept4", "eventfd",   "eventfd2",      "pipe",           "pipe2",
        "socketpair", "dup",    "dup2",          "dup3",           "memfd_create",
        "epoll_create", "epoll_create1", "timerfd_create", "inotify_init1", "signalfd4"};
    for (const char* maker : kMakers) {
        if (call.name == maker) {
            return true;
        }
    }
    return call.name == "fcntl" && call.args.find("F_DUPFD") != std::string::npos;
}

// The logins of both libraries, traced with standard input, output and error closed: every
// descriptor made while they log in and answer is close-on-exec, and none stays at 0, 1 or 2. One
// made there is moved above 2 at once, its next calls being the duplicate and the close. The C
// library's own passing descriptors (the time zone file, the interface list's netlink socket) are
// close-on-exec, but theirs to place, as a sanitizer runtime's are its own.
TEST_F(DaemonTest, NoDescriptorOfTheLoginsLacksCloseOnExecOrStaysAtAStandardNumber) {
    const std::string strace = StracePath();
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string traces = FlowPath() + "trace";
    const std::string flow = FlowPath() + "traced-";
    const TChildResult run = RunInChild([&] {
        const std::string report = std::to_string(fcntl(1, F_DUPFD, 10));
        // The leak check stops the threads by ptrace, which the tracer already holds.
        const char* options = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               ((options != nullptr ? std::string(options) + ":" : "") + "detect_leaks=0").c_str(),
               1);
        execl(strace.c_str(), "strace", "-ff", "-ttt", "-qq", "-o", traces.c_str(), "-e",
              "trace=execve,write,close,open,openat,creat,socket,accept,accept4,eventfd,eventfd2,"
              "pipe,pipe2,socketpair,dup,dup2,dup3,fcntl,memfd_create,epoll_create,epoll_create1,"
              "timerfd_create,inotify_init1,signalfd4",
              KORV_DAEMON_APP_PATH, "closed-in-main", address.c_str(), flow.c_str(),
              report.c_str(), static_cast<char*>(nullptr));
    });
    std::vector<std::vector<TTracedCall>> threads;
    size_t main = SIZE_MAX;
    for (const auto& entry : std::filesystem::directory_iterator(FlowPath())) {
        if (StartsWith(entry.path().filename().string(), "trace.")) {
            threads.push_back(ReadTrace(entry.path()));
            for (const TTracedCall& call : threads.back()) {
                if (call.name == "execve" && call.result == 0) {
                    main = threads.size() - 1;
                }
            }
        }
    }
    if (main == SIZE_MAX) {
        GTEST_SKIP() << "strace could not trace here: " << run.out;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out;
    ASSERT_NE(run.out.find(kAnswered), std::string::npos) << run.out;
    // From the program's close of descriptor 2 to its report, written once both have answered.
    double from = -1;
    double to = -1;
    for (const TTracedCall& call : threads[main]) {
        if (from < 0 && call.name == "close" && call.args == "2" && call.result == 0) {
            from = call.time;
        }
        if (from >= 0 && call.name == "write" &&
            call.args.find("trader login=") != std::string::npos) {
            to = call.time;
            break;
        }
    }
    ASSERT_GE(from, 0);
    ASSERT_GE(to, from);
    int made = 0;
    bool collected = false;
    for (const std::vector<TTracedCall>& calls : threads) {
        for (size_t i = 0; i < calls.size(); ++i) {
            const TTracedCall& call = calls[i];
            if (call.time < from || call.time > to || call.result < 0 || !MakesDescriptor(call)) {
                continue;
            }
            // A sanitizer's runtime probes memory through a pipe of its own; the libraries make
            // none.
            if (kSanitized && call.name.compare(0, 4, "pipe") == 0) {
                continue;
            }
            ++made;
            const std::string what = call.name + "(" + call.args + ") = " +
                                     std::to_string(call.result);
            collected = collected || call.args.find("\"/proc/self/mounts\"") != std::string::npos;
            EXPECT_NE(call.args.find("CLOEXEC"), std::string::npos) << what;
            std::vector<long> fds{call.result};
            if (call.name == "pipe" || call.name == "pipe2" || call.name == "socketpair") {
                // The pair is in the last argument, "[a, b]".
                fds.clear();
                std::istringstream pair(call.args.substr(call.args.rfind('[') + 1));
                long fd = 0;
                char comma = 0;
                pair >> fd >> comma;
                fds.push_back(fd);
                pair >> fd;
                fds.push_back(fd);
            }
            const bool libcs = call.args.find("\"/etc/localtime\"") != std::string::npos ||
                               StartsWith(call.args, "AF_NETLINK,");
            for (long fd : fds) {
                if (fd > 2 || libcs) {
                    continue;
                }
                const std::string low = std::to_string(fd);
                const bool moved = i + 2 < calls.size() && calls[i + 1].name == "fcntl" &&
                                   StartsWith(calls[i + 1].args, low + ", F_DUPFD_CLOEXEC, 3") &&
                                   calls[i + 1].result > 2 && calls[i + 2].name == "close" &&
                                   calls[i + 2].args == low;
                EXPECT_TRUE(moved) << what << " stays at a standard number";
            }
        }
    }
    EXPECT_GT(made, 0);
    EXPECT_TRUE(collected) << "no terminal information was collected while tracing";
}

} // namespace
} // namespace korv_test
