// What a daemon or a service meets: standard streams that are closed, and signals that it blocks
// and waits for in a thread of its own, after its facades run. The program lives in
// DaemonAlone.cpp; the threads' signal mask is looked at here, in a callback.
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/ChildProcess.h"
#include "support/FrontTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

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

} // namespace
} // namespace korv_test
