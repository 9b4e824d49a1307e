// What a daemon or a service meets: standard streams that are closed. The program lives in
// DaemonAlone.cpp.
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

} // namespace
} // namespace korv_test
