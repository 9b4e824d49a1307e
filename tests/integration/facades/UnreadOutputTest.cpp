// A standard output that nobody reads, or whose reader has gone, stops neither the sessions nor
// a Release, and raises SIGPIPE on no thread. The program lives in UnreadOutputAlone.cpp.
#include "support/ChildProcess.h"
#include "support/FrontTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#ifndef KORV_UNREAD_OUTPUT_APP_PATH
#define KORV_UNREAD_OUTPUT_APP_PATH "unread_output"
#endif

namespace korv_test {
namespace {

using UnreadOutputTest = CFrontTest;

constexpr int kPackages = 600;
// How long the libraries wait at exit for an output that takes nothing.
constexpr long kOutputStallMs = 1000;
constexpr char kOrderBytes[] =
    "6f726465723100000000000000000000000000000000000000000000000000000030303132333435363738000000"
    "000000000000313130303030303031000000";
constexpr char kDepthBytes[] = "323032363132313500313130303030303031000000";

// How long both Releases took, from the program's report; -1 without the line.
long ReleaseMs(const std::string& out) {
    const std::string line = "released in ";
    const size_t at = out.find(line);
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + line.size());
}

TEST_F(UnreadOutputTest, SessionsAndReleaseGoOnWhetherTheOutputIsFullOrItsReaderGone) {
    const std::string count = std::to_string(kPackages);
    ASSERT_TRUE(front.Command("publish 2 0x5040 " + count + " 0x3040 " + kOrderBytes));
    ASSERT_TRUE(front.Command("publish 100 0x50c8 " + count + " 0x30d1 " + kDepthBytes));
    const std::string answered = "trader login=1 query=1 order=1 private=" + count +
                                 " md login=1 depth=" + count + "\n";
    long readMs = -1;
    for (const char* mode : {"read", "full", "closed"}) {
        SCOPED_TRACE(mode);
        const std::string flow = FlowPath() + mode + "-";
        const TChildResult run = RunInChild([&] {
            // The results come on the collected descriptor; standard output is a pipe of its own,
            // or the collected one itself when it is read.
            const std::string report = std::to_string(fcntl(1, F_DUPFD, 10));
            if (std::string(mode) != "read") {
                int out[2];
                if (pipe(out) != 0 || dup2(out[1], 1) != 1) {
                    _exit(4);
                }
                close(out[1]);
                if (std::string(mode) == "closed") {
                    close(out[0]);
                }
            }
            // The default action of SIGPIPE, as a program starts with it.
            signal(SIGPIPE, SIG_DFL);
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            sigprocmask(SIG_UNBLOCK, &pipeSet, nullptr);
            execl(KORV_UNREAD_OUTPUT_APP_PATH, KORV_UNREAD_OUTPUT_APP_PATH, mode, address.c_str(),
                  flow.c_str(), count.c_str(), report.c_str(), static_cast<char*>(nullptr));
        });
        EXPECT_EQ(run.signal, 0) << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find(answered), std::string::npos) << run.out;
        const long releaseMs = ReleaseMs(run.out);
        ASSERT_GE(releaseMs, 0) << run.out;
        if (readMs < 0) {
            readMs = releaseMs;
            continue;
        }
        // No Release waits for the output: one that did would wait for the second an output
        // that takes nothing is given at exit, at least.
        EXPECT_LT(releaseMs, readMs + kOutputStallMs / 2) << "read: " << readMs << " ms";
    }
}

} // namespace
} // namespace korv_test
