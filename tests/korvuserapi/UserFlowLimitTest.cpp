// Counter flows counted on a loop of the library's own, which keeps the file-size limit it read:
// the system calls a run of packages costs there, as the kernel sees them, and a limit lowered
// while the loop counts.
#include "event/PrintedTexts.h"
#include "korvuserapi/ScriptedLoop.h"
#include "korvuserapi/UserFlow.h"
#include "support/ChildProcess.h"
#include "support/FileSizeLimit.h"
#include "support/FlowDirectory.h"
#include "support/ManualClock.h"
#include "support/OutputText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;
using korv_test::CFlowDirectory;
using korv_test::CManualClock;
using korv_test::CScriptedLoop;
using korv_test::Line;

namespace {

constexpr int kWarmTurns = 2;
constexpr int kCountedTurns = 30;
constexpr int kPackagesPerTurn = 20;
constexpr char kBegin[] = "korv-counted-begin";
constexpr char kEnd[] = "korv-counted-end";

// A call that a trace shows with its mark and that does nothing else.
void Mark(const char* mark) {
    const int none = access(mark, F_OK);
    (void)none;
}

// The traced program: a run of turns on a loop of its own thread, the clock moving by the given
// step each turn, with the same number of packages in each, between two marks; the warm-up turns
// before the first mark read what a loop reads once.
TEST(DISABLED_CountedRoadCalls, Run) {
    const char* prefix = getenv("KORV_COUNTED_FLOW");
    const char* step = getenv("KORV_COUNTED_STEP");
    ASSERT_TRUE(prefix != nullptr && step != nullptr);
    CManualClock clock;
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("Public", prefix, true));
    CScriptedLoop loop(&clock, atol(step));
    loop.onTurn = [&](int turn) {
        if (turn == kWarmTurns + 1) {
            Mark(kBegin);
        }
        if (turn > kWarmTurns + kCountedTurns) {
            Mark(kEnd);
            loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
            return;
        }
        for (int i = 0; i < kPackagesPerTurn; ++i) {
            flow.Append(nullptr, 0);
        }
    };
    ASSERT_TRUE(loop.Create());
    printf("loop thread %u\n", loop.GetThreadId());
    fflush(stdout);
    loop.Join();
}

std::string ThisProgram() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The traced program under strace, each thread's calls in a file of its own ("<trace>.<id>").
korv_test::TChildResult RunTraced(const std::string& trace, const std::string& flowPath,
                                  long step) {
    std::vector<std::string> settings = {
        "KORV_COUNTED_FLOW=" + flowPath,
        "KORV_COUNTED_STEP=" + std::to_string(step),
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) {
            settings.push_back(*e);
        }
    }
    // The leak check stops the threads by ptrace, which the tracer already holds.
    const char* asan = getenv("ASAN_OPTIONS");
    settings.push_back("ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : "") +
                       "detect_leaks=0");
    std::vector<char*> env;
    for (std::string& setting : settings) {
        env.push_back(&setting[0]);
    }
    env.push_back(nullptr);
    std::vector<std::string> args = {"strace", "-ff", "-qq", "-o", trace, ThisProgram(),
                                     "--gtest_filter=DISABLED_CountedRoadCalls.Run",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    return korv_test::RunInChild([&] {
        execvpe("strace", argv.data(), env.data());
        printf("no strace\n");
    });
}

// How many times each system call stands in the trace between the two marks; empty when the
// trace is not there or holds no marks.
std::map<std::string, long> CallsBetweenMarks(const std::string& file) {
    std::map<std::string, long> calls;
    std::ifstream in(file);
    bool inside = false;
    bool ended = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find(kBegin) != std::string::npos) {
            inside = true;
        } else if (line.find(kEnd) != std::string::npos) {
            ended = inside;
            break;
        } else if (inside && line.compare(0, 3, "---") != 0) {
            calls[line.substr(0, line.find('('))]++;
        }
    }
    return ended ? calls : std::map<std::string, long>();
}

// On the library's own thread every package costs its one write, and nothing else: the limit is
// kept from the warm-up. As the turns go on it is read again once a second, beside the look at
// the name, which every turn's end would make once a second in any case.
TEST(UserFlowLimit, ACountedPackageCostsItsWriteAloneAndTheLimitIsReadOnceASecond) {
    struct Case {
        const char* what;
        long step;         // milliseconds from one turn to the next
        long limitReads;   // over the 30 turns: 0, or 3 at 100 ms a turn
        long nameLooks;
    } cases[] = {
        {"a turn every millisecond", 1, 0, 0},
        {"a turn every 100 ms", 100, 3, 3},
    };
    constexpr long kPackages = kCountedTurns * kPackagesPerTurn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        const std::string trace = dir.Path("trace");
        const korv_test::TChildResult run = RunTraced(trace, dir.Prefix(), c.step);
        if (run.out.find("no strace") != std::string::npos) {
            GTEST_SKIP() << "strace is not installed";
        }
        unsigned thread = 0;
        const size_t at = run.out.find("loop thread ");
        if (at != std::string::npos) {
            thread = static_cast<unsigned>(strtoul(run.out.c_str() + at + 12, nullptr, 10));
        }
        std::map<std::string, long> calls =
            CallsBetweenMarks(trace + "." + std::to_string(thread));
        if (calls.empty() && run.out.find("[  PASSED  ] 1 test") == std::string::npos) {
            GTEST_SKIP() << "strace could not trace here: " << run.out;
        }
        ASSERT_FALSE(calls.empty()) << run.out;
        EXPECT_EQ(calls["pwrite64"], kPackages);
        EXPECT_EQ(calls["prlimit64"], c.limitReads);
        EXPECT_EQ(calls["newfstatat"], c.nameLooks);
        calls.erase("pwrite64");
        calls.erase("prlimit64");
        calls.erase("newfstatat");
        std::string others;
        for (const auto& call : calls) {
            others += call.first + " x" + std::to_string(call.second) + " ";
        }
        EXPECT_EQ(others, "");
    }
}

bool XfszPending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// A limit lowered while the loop counts, as any thread of the application may lower it, meets a
// write made under the limit read before: the count is refused, and the file keeps the line before
// it whole, whether the write was cut short (room for 15 bytes) or refused outright (none). No
// SIGXFSZ is left on the loop's thread, and room given back takes the next count. In a child,
// which may limit the size of its files.
TEST(UserFlowLimit, ALimitLoweredWhileCountingRefusesTheCountAndLeavesTheLineBeforeWhole) {
    CFlowDirectory dir;
    const std::string prefix = dir.Prefix();
    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        const korv_test::CFileSizeLimit disk;
        CManualClock clock;
        CUserFlow flow;
        if (!flow.Open("Private", prefix.c_str(), true)) {
            return;
        }
        // What each turn does to the limit before its packages.
        using Change = void (*)(const korv_test::CFileSizeLimit&);
        struct Turn {
            Change change;
            int packages;
        };
        const Turn turns[] = {
            {nullptr, 9},
            // The cut would keep the "1" of "10" before the old line's "9".
            {[](const korv_test::CFileSizeLimit& limit) { limit.RoomUpTo(15); }, 1},
            {[](const korv_test::CFileSizeLimit& limit) { limit.Room(); }, 1},
            {[](const korv_test::CFileSizeLimit& limit) { limit.NoRoom(); }, 1},
            {[](const korv_test::CFileSizeLimit& limit) { limit.Room(); }, 1},
        };
        constexpr int kTurns = sizeof turns / sizeof turns[0];
        // A millisecond a turn: the limit is never old enough to be read again for its age.
        CScriptedLoop loop(&clock, 1);
        loop.onTurn = [&](int turn) {
            printf("turn %d: pending=%d %s", turn, XfszPending(), dir.Read("Private.con").c_str());
            fflush(stdout);
            if (turn > kTurns) {
                loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
                return;
            }
            const Turn& now = turns[turn - 1];
            if (now.change != nullptr) {
                now.change(disk);
            }
            for (int i = 0; i < now.packages; ++i) {
                flow.Append(nullptr, 0);
            }
        };
        if (loop.Create()) {
            loop.Join();
        }
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exitCode, 0);
    const std::string told =
        "RuntimeError:can not init CFlow file in line N of file source/korvuserapi/UserFlow.cpp\n";
    // From the first turn on: the loop's thread tells its start before.
    const std::string out = korv_test::MaskLineNumbers(child.out);
    EXPECT_EQ(out.substr(std::min(out.find("turn 1:"), out.size())),
              "turn 1: pending=0 " + Line(0, 0) + "turn 2: pending=0 " + Line(0, 9) + told +
                  "turn 3: pending=0 " + Line(0, 9) + "turn 4: pending=0 " + Line(0, 11) + told +
                  "turn 5: pending=0 " + Line(0, 11) + "turn 6: pending=0 " + Line(0, 13) +
                  text::kThreadCloseLine);
    EXPECT_EQ(dir.Read("Private.con"), Line(0, 13));
}

} // namespace
