// Counter flows and their ".con" files: the line after each change, what a file already there
// gives back, and paths that cannot be opened or written.
#include "event/PrintedTexts.h"
#include "event/Reactor.h"
#include "support/FileSizeLimit.h"
#include "support/FlowDirectory.h"
#include "korvuserapi/UserFlow.h"
#include "korvuserapi/ScriptedLoop.h"
#include "support/ChildProcess.h"
#include "support/FilePermissions.h"
#include "support/ManualClock.h"
#include "support/OutputText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;
using korv_test::CFlowDirectory;
using korv_test::CScriptedLoop;
using korv_test::Line;

namespace {

std::string JunkLine() {
    return std::string(300, 'j') + "\n";
}

// Write system calls this thread has made so far, as the kernel counts them; -1 where it keeps no
// such count.
long WritesMade() {
    std::ifstream in("/proc/thread-self/io");
    std::string key;
    long value = 0;
    while (in >> key >> value) {
        if (key == "syscw:") {
            return value;
        }
    }
    return -1;
}

std::string CounterError(const char* message) {
    return std::string("RuntimeError:") + message +
           " in line N of file source/korvuserapi/UserFlow.cpp\n";
}

TEST(UserFlow, EveryChangeRewritesTheOneLine) {
    CFlowDirectory dir;
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("Private", dir.Prefix().c_str(), true));
    EXPECT_EQ(flow.GetFileName(), dir.Path("Private.con"));
    EXPECT_EQ(dir.Read("Private.con"), "    0,         0\n");

    EXPECT_EQ(flow.Append(nullptr, 0), 0);
    EXPECT_EQ(flow.Append("ignored", 7), 1);
    EXPECT_EQ(flow.Append(nullptr, -5), 2);
    EXPECT_EQ(flow.GetCount(), 3);
    EXPECT_EQ(dir.Read("Private.con"), Line(0, 3));

    EXPECT_TRUE(flow.Truncate(42));
    EXPECT_EQ(dir.Read("Private.con"), Line(0, 42));
    EXPECT_EQ(flow.GetCount(), 42);

    // The same phase again changes nothing; a new one starts the count afresh.
    flow.SetCommPhaseNo(0);
    EXPECT_EQ(flow.GetCount(), 42);
    flow.SetCommPhaseNo(19000);
    EXPECT_EQ(flow.GetCommPhaseNo(), 19000);
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(dir.Read("Private.con"), "19000,         0\n");
    flow.Append(nullptr, 0);
    flow.SetCommPhaseNo(19000);
    EXPECT_EQ(dir.Read("Private.con"), Line(19000, 1));
}

TEST(UserFlow, ShorterLineLeavesNothingOfTheLongerOneBehind) {
    CFlowDirectory dir;
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("User", dir.Prefix().c_str(), true));
    EXPECT_TRUE(flow.Truncate(-2147483647));
    EXPECT_EQ(dir.Read("User.con"), "    0,-2147483647\n");
    EXPECT_TRUE(flow.Truncate(5));
    EXPECT_EQ(dir.Read("User.con"), Line(0, 5));
}

// What a file that is already there gives back, and what it holds after the open.
TEST(UserFlow, RestoreTakesAValidLineAndRewritesAnythingElse) {
    const std::string longGarbage(200, 'x');
    struct Case {
        const char* what;
        std::string content;
        bool restore;
        int phase;
        int count;
        std::string after;
    } cases[] = {
        {"the engine's own line", "19000,        42\n", true, 19000, 42, "19000,        42\n"},
        {"no padding, no line feed", "5,7", true, 5, 7, "5,7"},
        {"blanks before each number", "  12, 3\n", true, 12, 3, "  12, 3\n"},
        {"negative count", "3,-4\n", true, 3, -4, "3,-4\n"},
        {"empty file", "", true, 0, 0, Line(0, 0)},
        {"restore off", "19000,42\n", false, 0, 0, Line(0, 0)},
        {"one number", "19000\n", true, 0, 0, Line(0, 0)},
        {"blank before the comma", "12 ,3\n", true, 0, 0, Line(0, 0)},
        {"words", "phase,count\n", true, 0, 0, Line(0, 0)},
        {"phase beyond 16 bits", "70000,1\n", true, 0, 0, Line(0, 0)},
        {"negative phase", "-1,1\n", true, 0, 0, Line(0, 0)},
        {"count beyond 32 bits", "1,99999999999\n", true, 0, 0, Line(0, 0)},
        {"a long file of something else", longGarbage, true, 0, 0, Line(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        dir.Write("Public.con", c.content);
        CUserFlow flow;
        ASSERT_TRUE(flow.Open("Public", dir.Prefix().c_str(), c.restore));
        EXPECT_EQ(flow.GetCommPhaseNo(), c.phase);
        EXPECT_EQ(flow.GetCount(), c.count);
        EXPECT_EQ(dir.Read("Public.con"), c.after);
    }
}

TEST(UserFlow, ReopeningStartsFromTheFileNotFromTheCountInMemory) {
    CFlowDirectory dir;
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("ForQuote", dir.Prefix().c_str(), true));
    flow.Truncate(9);
    dir.Write("ForQuote.con", "7,2\n");
    ASSERT_TRUE(flow.Open("ForQuote", dir.Prefix().c_str(), true));
    EXPECT_EQ(flow.GetCommPhaseNo(), 7);
    EXPECT_EQ(flow.GetCount(), 2);
    EXPECT_EQ(flow.Append(nullptr, 0), 2);
    EXPECT_EQ(dir.Read("ForQuote.con"), Line(7, 3));
}

// The whole file after every kind of change, across the lengths a line can take (17 bytes, 18
// with a count of ten digits and a sign) and from whatever the file held before.
TEST(UserFlow, TheFileHoldsExactlyItsLineAfterEveryStep) {
    enum Op { OPEN, APPEND, TRUNCATE, PHASE, EDIT };
    struct Step {
        Op op;
        long value;          // the count, the phase, or restore on/off for OPEN
        std::string after;   // the whole file once the step is done
        std::string edit;    // EDIT: what another writer puts in the file
    };
    const std::string junk = "3,4\n" + std::string(100, 'x');
    const std::string garbage(200, 'y');
    struct Scenario {
        const char* what;
        std::string before;
        std::vector<Step> steps;
    } scenarios[] = {
        {"a short line restored, then every length",
         "5,7",
         {{OPEN, 1, "5,7", ""},
          {APPEND, 0, Line(5, 8), ""},
          {APPEND, 0, Line(5, 9), ""},
          {TRUNCATE, 999999999, Line(5, 999999999), ""},
          {APPEND, 0, Line(5, 1000000000), ""},
          {TRUNCATE, -1000000000, "    5,-1000000000\n", ""},
          {APPEND, 0, "    5,-999999999\n", ""},
          {TRUNCATE, -2147483647 - 1, "    5,-2147483648\n", ""},
          {APPEND, 0, "    5,-2147483647\n", ""},
          {TRUNCATE, 2147483647, "    5,2147483647\n", ""},
          {APPEND, 0, "    5,-2147483648\n", ""},
          {PHASE, -1, "65535,         0\n", ""},
          {PHASE, -1, "65535,         0\n", ""},
          {APPEND, 0, Line(65535, 1), ""},
          {TRUNCATE, 0, Line(65535, 0), ""}}},
        {"a valid line with something after it is kept until the first change",
         junk,
         {{OPEN, 1, junk, ""},
          {APPEND, 0, Line(3, 5), ""},
          {APPEND, 0, Line(3, 6), ""}}},
        {"something else is replaced at the open",
         garbage,
         {{OPEN, 1, Line(0, 0), ""}, {APPEND, 0, Line(0, 1), ""}}},
        {"restore off rewrites a valid line",
         "19000,        42\n",
         {{OPEN, 0, Line(0, 0), ""}, {PHASE, 19000, Line(19000, 0), ""}}},
        {"no file yet",
         "<missing>",
         {{OPEN, 1, Line(0, 0), ""},
          {APPEND, 0, Line(0, 1), ""},
          // Reopened over a file another writer changed: the file counts, not the memory.
          {EDIT, 0, "7,2\n", "7,2\n"},
          {OPEN, 1, "7,2\n", ""},
          {APPEND, 0, Line(7, 3), ""},
          {TRUNCATE, -1000000001, "    7,-1000000001\n", ""},
          {OPEN, 1, "    7,-1000000001\n", ""},
          {APPEND, 0, "    7,-1000000000\n", ""},
          {APPEND, 0, "    7,-999999999\n", ""}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        CFlowDirectory dir;
        if (scenario.before != "<missing>") {
            dir.Write("Private.con", scenario.before);
        }
        CUserFlow flow;
        int stepNo = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(stepNo++);
            switch (step.op) {
            case OPEN:
                ASSERT_TRUE(flow.Open("Private", dir.Prefix().c_str(), step.value != 0));
                break;
            case APPEND:
                flow.Append(nullptr, 0);
                break;
            case TRUNCATE:
                EXPECT_TRUE(flow.Truncate(static_cast<int>(step.value)));
                break;
            case PHASE:
                flow.SetCommPhaseNo(static_cast<int16_t>(step.value));
                break;
            case EDIT:
                dir.Write("Private.con", step.edit);
                break;
            }
            EXPECT_EQ(dir.Read("Private.con"), step.after);
        }
    }
}

// The count restored from a file may stand at the top of the range; counting on wraps.
TEST(UserFlow, CountAtTheTopOfTheRangeWraps) {
    CFlowDirectory dir;
    dir.Write("Private.con", "1,2147483647\n");
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("Private", dir.Prefix().c_str(), true));
    EXPECT_EQ(flow.Append(nullptr, 0), 2147483647);
    EXPECT_EQ(flow.GetCount(), -2147483647 - 1);
}

// Another process cuts, rewrites, replaces or removes the file while the flow counts into it: the
// host goes on, and the next count (the first after a long idle one too) puts the right line back
// under the file's name. A symbolic link put in its place is never written through: the file
// behind it stays as it was, the flow says so once and counts on in memory. Run in a child, so a
// fault that ends a process shows as its signal.
TEST(UserFlow, ChangesByAnotherProcessAreMendedByTheNextCount) {
    using Change = void (*)(const CFlowDirectory&);
    const std::string other = "somebody else's file\n";
    struct Case {
        const char* what;
        Change change;
        bool link;
    } cases[] = {
        {"emptied", [](const CFlowDirectory& dir) { truncate(dir.Path("Private.con").c_str(), 0); },
         false},
        {"cut to 5 bytes",
         [](const CFlowDirectory& dir) { truncate(dir.Path("Private.con").c_str(), 5); }, false},
        {"the line overwritten by as many bytes of junk",
         [](const CFlowDirectory& dir) { dir.Write("Private.con", std::string(17, '#')); }, false},
        {"rewritten longer", [](const CFlowDirectory& dir) { dir.Write("Private.con", JunkLine()); },
         false},
        {"rewritten shorter", [](const CFlowDirectory& dir) { dir.Write("Private.con", "1,2\n"); },
         false},
        {"replaced by a renamed file",
         [](const CFlowDirectory& dir) {
             dir.Write("new.con", JunkLine());
             rename(dir.Path("new.con").c_str(), dir.Path("Private.con").c_str());
         },
         false},
        {"removed", [](const CFlowDirectory& dir) { unlink(dir.Path("Private.con").c_str()); },
         false},
        {"replaced by a link to another file, renamed over it",
         [](const CFlowDirectory& dir) {
             if (symlink(dir.Path("other").c_str(), dir.Path("link").c_str()) == 0) {
                 rename(dir.Path("link").c_str(), dir.Path("Private.con").c_str());
             }
         },
         true},
        {"removed, and a link to another file made in its place",
         [](const CFlowDirectory& dir) {
             unlink(dir.Path("Private.con").c_str());
             if (symlink(dir.Path("other").c_str(), dir.Path("Private.con").c_str()) != 0) {
                 perror("symlink");
             }
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        dir.Write("other", other);
        const std::string prefix = dir.Prefix();
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            CUserFlow flow;
            if (!flow.Open("Private", prefix.c_str(), true)) {
                return;
            }
            for (int i = 0; i < 3; ++i) {
                flow.Append(nullptr, 0);
            }
            c.change(dir);
            flow.Append(nullptr, 0);
            printf("after=%s", dir.Read("Private.con").c_str());
            c.change(dir);
            flow.Truncate(16439);
            printf("truncated=%s count=%d open=%d\n", dir.Read("Private.con").c_str(),
                   flow.GetCount(), flow.IsOpen());
        });
        EXPECT_EQ(child.signal, 0);
        EXPECT_EQ(child.exitCode, 0);
        if (c.link) {
            EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
                      "RuntimeError:can not init CFlow file in line N of file "
                      "source/korvuserapi/UserFlow.cpp\nafter=" + other + "truncated=" + other +
                          " count=16439 open=0\n");
            EXPECT_EQ(dir.Read("other"), other);
        } else {
            EXPECT_EQ(child.out, "after=" + Line(0, 4) + "truncated=" + Line(0, 16439) +
                                     " count=16439 open=1\n");
            EXPECT_EQ(dir.Read("Private.con"), Line(0, 16439));
        }
    }
}

// Counted on a loop's own thread, every count is in the file before the next package comes; the
// file is mended of what others did to it at the end of the turn, and by the last turn before
// the loop stops too.
TEST(UserFlow, OnALoopEachCountIsWrittenAtOnceAndTheFileMendedAtTheTurnEnd) {
    CFlowDirectory dir;
    korv_test::CManualClock clock;
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("Public", dir.Prefix().c_str(), true));
    std::vector<std::string> seen;
    int behind = 0;
    CScriptedLoop loop(&clock);
    loop.onTurn = [&](int turn) {
        seen.push_back(dir.Read("Public.con"));
        for (int i = 0; i < 1000; ++i) {
            flow.Append(nullptr, 0);
            behind += dir.Read("Public.con") == Line(0, flow.GetCount()) ? 0 : 1;
        }
        // Removed in the middle of a turn: the rest of the turn counts into the file it had.
        unlink(dir.Path("Public.con").c_str());
        flow.Append(nullptr, 0);
        if (turn == 3) {
            loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
        }
    };
    loop.Run();
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{Line(0, 0), Line(0, 1001), Line(0, 2002)}));
    EXPECT_EQ(dir.Read("Public.con"), Line(0, 3003));
    // Off the loop every count is written and mended at once.
    unlink(dir.Path("Public.con").c_str());
    flow.Append(nullptr, 0);
    EXPECT_EQ(dir.Read("Public.con"), Line(0, 3004));
}

// One package to a turn costs one write: the turn's end only looks at the file, and writes the
// line again only to mend what another process did to it since, which the next turn finds mended.
TEST(UserFlow, OnALoopEachPackageIsOneWriteAndTheTurnEndWritesOnlyToMend) {
    if (WritesMade() < 0) {
        GTEST_SKIP() << "the system keeps no count of a thread's writes";
    }
    using Change = void (*)(const CFlowDirectory&);
    struct Case {
        const char* what;
        Change change;   // after the package of every other turn
    } cases[] = {
        {"left alone", nullptr},
        {"emptied", [](const CFlowDirectory& dir) { truncate(dir.Path("Public.con").c_str(), 0); }},
        {"cut to 5 bytes",
         [](const CFlowDirectory& dir) { truncate(dir.Path("Public.con").c_str(), 5); }},
        {"lengthened",
         [](const CFlowDirectory& dir) { truncate(dir.Path("Public.con").c_str(), 40); }},
        {"rewritten longer",
         [](const CFlowDirectory& dir) { dir.Write("Public.con", JunkLine()); }},
        {"removed", [](const CFlowDirectory& dir) { unlink(dir.Path("Public.con").c_str()); }},
        {"replaced by a renamed file",
         [](const CFlowDirectory& dir) {
             dir.Write("new.con", "1,2\n");
             rename(dir.Path("new.con").c_str(), dir.Path("Public.con").c_str());
         }},
        // Its links and its length stay as they were.
        {"moved to another folder",
         [](const CFlowDirectory& dir) {
             mkdir(dir.Path("old").c_str(), 0700);
             rename(dir.Path("Public.con").c_str(), dir.Path("old/Public.con").c_str());
         }},
    };
    constexpr int kTurns = 10;
    // The sanitizer builds probe memory with writes of their own the first times they check a
    // type: a first pass that is not counted leaves only the counter's writes to count.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            if (pass == 0 && c.change != nullptr) {
                break;
            }
            SCOPED_TRACE(c.what);
            CFlowDirectory dir;
            CUserFlow flow;
            korv_test::CManualClock clock;
            ASSERT_TRUE(flow.Open("Public", dir.Prefix().c_str(), true));
            std::vector<long> packageWrites;
            std::vector<long> turnEndWrites;
            std::vector<std::string> seen;
            long turnDone = 0;
            CScriptedLoop loop(&clock);
            loop.onTurn = [&](int turn) {
                const long start = WritesMade();
                if (turn > 1) {
                    turnEndWrites.push_back(start - turnDone);
                    seen.push_back(dir.Read("Public.con"));
                }
                if (turn > kTurns) {
                    loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
                    return;
                }
                flow.Append(nullptr, 0);
                packageWrites.push_back(WritesMade() - start);
                if (c.change != nullptr && turn % 2 == 0) {
                    c.change(dir);
                }
                turnDone = WritesMade();
            };
            loop.Run();
            std::vector<long> mends;
            std::vector<std::string> lines;
            for (int turn = 1; turn <= kTurns; ++turn) {
                mends.push_back(c.change != nullptr && turn % 2 == 0 ? 1 : 0);
                lines.push_back(Line(0, turn));
            }
            if (pass == 0) {
                continue;
            }
            EXPECT_EQ(packageWrites, std::vector<long>(kTurns, 1));
            EXPECT_EQ(turnEndWrites, mends);
            EXPECT_EQ(seen, lines);
        }
    }
}

// A count that the file does not take (a full disk, as the write sees it) is told once and
// written again by the turn's end, or once the file takes it, by a later count or turn end; the
// line comes again only when the file fails anew after it took the count. Run in a child, which
// may limit the size of the files it writes.
TEST(UserFlow, ACountTheFileDoesNotTakeIsToldOnceAndMendedAtTheTurnEnd) {
    CFlowDirectory dir;
    const std::string prefix = dir.Prefix();
    korv_test::TChildResult child = korv_test::RunInChild([&] {
        const korv_test::CFileSizeLimit disk;
        CUserFlow flow;
        if (!flow.Open("Private", prefix.c_str(), true)) {
            return;
        }
        CScriptedLoop loop;
        loop.onTurn = [&](int turn) {
            printf("turn %d: %s", turn, dir.Read("Private.con").c_str());
            fflush(stdout);
            switch (turn) {
            case 1:
                // Three packages in, then three that the file does not take, then room again.
                for (int i = 0; i < 6; ++i) {
                    if (i == 3) {
                        disk.NoRoom();
                    }
                    flow.Append(nullptr, 0);
                }
                printf("in the turn: %s", dir.Read("Private.con").c_str());
                disk.Room();
                break;
            case 2:
                // No room until the turn has ended.
                disk.NoRoom();
                flow.Append(nullptr, 0);
                flow.Append(nullptr, 0);
                break;
            case 3:
                disk.Room();
                flow.Append(nullptr, 0);
                break;
            default:
                loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
                break;
            }
        };
        loop.Run();
    });
    EXPECT_EQ(child.exitCode, 0);
    const std::string told = CounterError("can not init CFlow file");
    EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
              "turn 1: " + Line(0, 0) + told + "in the turn: " + Line(0, 3) +
                  "turn 2: " + Line(0, 6) + told + "turn 3: " + Line(0, 6) +
                  "turn 4: " + Line(0, 9) + text::kThreadCloseLine);
    EXPECT_EQ(dir.Read("Private.con"), Line(0, 9));
}

// A line the file does not take when it is opened (a full disk at start-up) is told once and put
// in the file as soon as it takes it, as while counting: by the next count off a loop, or by the
// next package on one. Run in a child, which may limit the size of the files it writes.
TEST(UserFlow, ALineTheFileDoesNotTakeAtTheOpenIsWrittenOnceItCan) {
    CFlowDirectory dir;
    const std::string prefix = dir.Prefix();
    korv_test::TChildResult child = korv_test::RunInChild([&] {
        const korv_test::CFileSizeLimit disk;
        disk.NoRoom();
        CUserFlow offLoop;
        CUserFlow onLoop;
        const bool opened = offLoop.Open("Private", prefix.c_str(), true);
        const bool openedOnLoop = onLoop.Open("Public", prefix.c_str(), true);
        offLoop.Append(nullptr, 0);
        printf("opened=%d,%d open=%d,%d file=[%s]\n", opened, openedOnLoop, offLoop.IsOpen(),
               onLoop.IsOpen(), dir.Read("Private.con").c_str());
        fflush(stdout);
        disk.Room();
        offLoop.Append(nullptr, 0);
        CScriptedLoop loop;
        loop.onTurn = [&](int turn) {
            if (turn == 1) {
                for (int i = 0; i < 3; ++i) {
                    onLoop.Append(nullptr, 0);
                }
            } else {
                loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
            }
        };
        loop.Run();
    });
    EXPECT_EQ(child.exitCode, 0);
    const std::string told = CounterError("can not init CFlow file");
    EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
              told + told + "opened=0,0 open=1,1 file=[]\n" + text::kThreadCloseLine);
    EXPECT_EQ(dir.Read("Private.con"), Line(0, 2));
    EXPECT_EQ(dir.Read("Public.con"), Line(0, 3));
}

// The flow folder renamed while the flow counts: the file goes with it, links and length as they
// were, but the count belongs under the name. A new folder made in its place gets the count by the
// turn's end, without a line; with none there the fault is told once, and the count goes back
// under the name once the folder is there again. Run in a child, to see what it prints.
TEST(UserFlow, AFlowFolderRenamedWhileCountingGetsTheCountBackUnderTheName) {
    struct Case {
        const char* what;
        bool madeAgain;   // a new folder at once, or only after a turn without one
    } cases[] = {{"a new folder made in its place", true}, {"no folder in its place", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        const std::string folder = dir.Path("flow");
        const std::string prefix = folder + "/";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            korv_test::CManualClock clock;
            CUserFlow flow;
            if (!flow.Open("Private", prefix.c_str(), true)) {
                return;
            }
            CScriptedLoop loop(&clock);
            loop.onTurn = [&](int turn) {
                printf("turn %d: [%s]\n", turn, dir.Read("flow/Private.con").c_str());
                fflush(stdout);
                switch (turn) {
                case 1:
                    flow.Append(nullptr, 0);
                    rename(folder.c_str(), dir.Path("flow.old").c_str());
                    if (c.madeAgain) {
                        mkdir(folder.c_str(), 0700);
                    }
                    flow.Append(nullptr, 0);
                    break;
                case 2:
                    mkdir(folder.c_str(), 0700);
                    flow.Append(nullptr, 0);
                    break;
                default:
                    loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
                    break;
                }
            };
            loop.Run();
        });
        EXPECT_EQ(child.exitCode, 0);
        const std::string turn2 = c.madeAgain ? Line(0, 2) : "<missing>";
        EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
                  "turn 1: [" + Line(0, 0) + "]\n" +
                      (c.madeAgain ? "" : CounterError("can not open CFlow file")) +
                      "turn 2: [" + turn2 + "]\nturn 3: [" + Line(0, 3) + "]\n" +
                      text::kThreadCloseLine);
        EXPECT_EQ(dir.Read("flow/Private.con"), Line(0, 3));
    }
}

// A turn's end looks at the name once a second has passed since the last look, not at every turn:
// a file replaced under the name is mended by the first turn's end a second after the look before.
// Each package is still one write.
TEST(UserFlow, OnALoopTheNameIsLookedAtOnceASecond) {
    CFlowDirectory dir;
    korv_test::CManualClock clock;
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("Public", dir.Prefix().c_str(), true));
    const std::string replaced = "1,2\n";
    std::vector<std::string> seen;
    // A turn every quarter of a second: the looks come at the ends of turns 4 and 8.
    CScriptedLoop loop(&clock, CUserFlow::kNameLookInterval / 4);
    loop.onTurn = [&](int turn) {
        if (turn > 1) {
            seen.push_back(dir.Read("Public.con"));
        }
        if (turn > 9) {
            loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
            return;
        }
        flow.Append(nullptr, 0);
        if (turn == 1 || turn == 5) {
            dir.Write("new.con", replaced);
            rename(dir.Path("new.con").c_str(), dir.Path("Public.con").c_str());
        }
    };
    loop.Run();
    // Seen as each turn begins, from turn 2.
    EXPECT_EQ(seen, (std::vector<std::string>{replaced, replaced, replaced, Line(0, 4), replaced,
                                              replaced, replaced, Line(0, 8), Line(0, 9)}));
}

// Without any package, the loop that the flow was given looks at the name about once a second: a
// file replaced, then one removed, is back with its line within five quarter-second turns.
TEST(UserFlow, WithoutPackagesTheLoopLooksAtTheNameAboutOnceASecond) {
    CFlowDirectory dir;
    korv_test::CManualClock clock;
    // The flow ends before its loop.
    CScriptedLoop loop(&clock, CUserFlow::kNameLookInterval / 4);
    CUserFlow flow;
    ASSERT_TRUE(flow.Open("Public", dir.Prefix().c_str(), true));
    flow.LookOnLoop(&loop);
    std::vector<std::string> seen;
    loop.onTurn = [&](int turn) {
        seen.push_back(dir.Read("Public.con"));
        if (turn == 2) {
            dir.Write("new.con", "1,2\n");
            rename(dir.Path("new.con").c_str(), dir.Path("Public.con").c_str());
        } else if (turn == 10) {
            unlink(dir.Path("Public.con").c_str());
        } else if (turn == 18) {
            loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
        }
    };
    loop.Run();
    ASSERT_EQ(seen.size(), 18u);
    // seen[i] is the file as turn i + 1 begins.
    for (int changed : {2, 10}) {
        SCOPED_TRACE("changed in turn " + std::to_string(changed));
        int back = changed;
        while (back < 18 && seen[back] != Line(0, 0)) {
            ++back;
        }
        ASSERT_LT(back, 18) << seen[changed];
        EXPECT_LE(back - changed, 5) << seen[changed];
    }
}

// The name of a counter file given relative, the default empty flow path included, leads from the
// folder it was opened in: a later change of the working folder, to one without the flow folder or
// to one with a flow folder and counter files of its own, moves neither the count nor its line.
// Run in a child, whose working folder the test changes.
TEST(UserFlow, AChangeOfTheWorkingFolderAfterTheOpenMovesNothing) {
    struct Case {
        const char* what;
        const char* flowPath;   // relative to the folder the flow is opened in
        bool otherHasFlow;      // the folder changed to has a flow folder and a counter file
    } cases[] = {
        {"default flow path", "", true},
        {"relative flow path, none where the process goes", "flow/", false},
        {"relative flow path, another where the process goes", "flow/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory home;
        CFlowDirectory other;
        ASSERT_EQ(mkdir(home.Path("flow").c_str(), 0700), 0);
        const std::string otherFile = std::string(c.flowPath) + "Private.con";
        if (c.otherHasFlow) {
            mkdir(other.Path("flow").c_str(), 0700);
            other.Write(otherFile, Line(0, 77));
        }
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            korv_test::CManualClock clock;
            if (chdir(home.Prefix().c_str()) != 0) {
                return;
            }
            CUserFlow flow;
            if (!flow.Open("Private", c.flowPath, true)) {
                return;
            }
            flow.Append(nullptr, 0);
            CScriptedLoop loop(&clock);
            loop.onTurn = [&](int turn) {
                if (turn == 1 && chdir(other.Prefix().c_str()) != 0) {
                    printf("chdir failed\n");
                }
                if (turn > 3) {
                    loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
                    return;
                }
                flow.Append(nullptr, 0);
            };
            loop.Run();
            // Off a loop, and a new phase, as at a login.
            flow.Append(nullptr, 0);
            flow.SetCommPhaseNo(3);
            flow.Append(nullptr, 0);
        });
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.out, text::kThreadCloseLine);
        EXPECT_EQ(home.Read(otherFile), Line(3, 1));
        EXPECT_EQ(other.Read(otherFile), c.otherHasFlow ? Line(0, 77) : "<missing>");
    }
}

// Something put at the name while the flow counts that no count can go into: told once, however
// many counts meet it, and the next count after it is gone puts the line back under the name. Run
// in a child that meets file permissions as any user does.
TEST(UserFlow, ANameThatCannotTakeTheCountWhileCountingIsToldOnce) {
    using Change = void (*)(const CFlowDirectory&);
    struct Case {
        const char* what;
        Change change;
        Change undo;
    } cases[] = {
        {"removed, and a directory made in its place",
         [](const CFlowDirectory& dir) {
             unlink(dir.Path("Private.con").c_str());
             mkdir(dir.Path("Private.con").c_str(), 0700);
         },
         [](const CFlowDirectory& dir) { rmdir(dir.Path("Private.con").c_str()); }},
        {"replaced by a new read-only file",
         [](const CFlowDirectory& dir) {
             dir.Write("new.con", "1,2\n");
             chmod(dir.Path("new.con").c_str(), 0444);
             rename(dir.Path("new.con").c_str(), dir.Path("Private.con").c_str());
         },
         [](const CFlowDirectory& dir) { unlink(dir.Path("Private.con").c_str()); }},
        {"removed from a folder made read-only",
         [](const CFlowDirectory& dir) {
             unlink(dir.Path("Private.con").c_str());
             chmod(dir.Prefix().c_str(), 0500);
         },
         [](const CFlowDirectory& dir) { chmod(dir.Prefix().c_str(), 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        const std::string prefix = dir.Prefix();
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            if (!korv_test::ObeyFilePermissions()) {
                printf("file permissions cannot be obeyed\n");
                return;
            }
            CUserFlow flow;
            if (!flow.Open("Private", prefix.c_str(), true)) {
                return;
            }
            flow.Append(nullptr, 0);
            c.change(dir);
            for (int i = 0; i < 3; ++i) {
                flow.Append(nullptr, 0);
            }
            printf("count=%d open=%d\n", flow.GetCount(), flow.IsOpen());
            c.undo(dir);
            flow.Append(nullptr, 0);
            printf("after=%s", dir.Read("Private.con").c_str());
        });
        chmod(dir.Prefix().c_str(), 0700);
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
                  CounterError("can not open CFlow file") + "count=4 open=1\nafter=" + Line(0, 5));
    }
}

// A process that ends in the middle of a turn, inside the handling of a package, leaves the count
// of the package before it in the file: only the package it was in comes again.
TEST(UserFlow, AProcessThatEndsInsideATurnLeavesTheCountOfThePackageBefore) {
    CFlowDirectory dir;
    const std::string prefix = dir.Prefix();
    korv_test::TChildResult child = korv_test::RunInChild([&prefix] {
        // The abort is the point; a core file of it is not.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        CUserFlow flow;
        if (!flow.Open("Private", prefix.c_str(), true)) {
            return;
        }
        CScriptedLoop loop;
        loop.onTurn = [&flow](int) {
            for (int package = 1; package <= 400; ++package) {
                if (package == 300) {
                    abort();   // a fault in the application's callback
                }
                flow.Append(nullptr, 0);
            }
        };
        loop.Run();
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(dir.Read("Private.con"), Line(0, 299));
}

// A flow destroyed or opened again on the loop's thread before its turn ends writes what it
// counted first, and the loop does not call it afterwards.
TEST(UserFlow, ACountWaitingForTheTurnEndSurvivesCloseAndReopen) {
    CFlowDirectory dir;
    CScriptedLoop loop;
    loop.onTurn = [&](int) {
        auto* flow = new CUserFlow;
        ASSERT_TRUE(flow->Open("User", dir.Prefix().c_str(), true));
        flow->Append(nullptr, 0);
        delete flow;
        CUserFlow again;
        ASSERT_TRUE(again.Open("User", dir.Prefix().c_str(), true));
        again.Append(nullptr, 0);
        ASSERT_TRUE(again.Open("ForQuote", dir.Prefix().c_str(), true));
        loop.PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
    };
    loop.Run();
    EXPECT_EQ(dir.Read("User.con"), Line(0, 2));
    EXPECT_EQ(dir.Read("ForQuote.con"), Line(0, 0));
}

// A path that cannot be opened or written prints its line and fails the open; the process goes
// on and the flow counts in memory.
TEST(UserFlow, UnusableFileFailsTheOpenWithItsLine) {
    struct Case {
        const char* what;
        const char* message;   // null: the folder's fault, which the engine tells for the path
        const char* subdirectory;
        void (*prepare)(const CFlowDirectory&);
        bool noRoom = false;   // the file opens, but no byte can be written to it
    } cases[] = {
        {"missing directory", nullptr, "none/", [](const CFlowDirectory&) {}},
        {"a directory in the file's place", "can not open CFlow file", "",
         [](const CFlowDirectory& dir) { mkdir(dir.Path("Private.con").c_str(), 0700); }},
        // Kept open, to take the count once it can.
        {"a file that takes no bytes", "can not init CFlow file", "",
         [](const CFlowDirectory&) {}, true},
        // Never written through, whatever it holds.
        {"a link to another file", "can not init CFlow file", "",
         [](const CFlowDirectory& dir) {
             if (symlink(dir.Path("other").c_str(), dir.Path("Private.con").c_str()) != 0) {
                 perror("symlink");
             }
         }},
        {"a link to a file that is not there yet", "can not init CFlow file", "",
         [](const CFlowDirectory& dir) {
             unlink(dir.Path("other").c_str());
             if (symlink(dir.Path("other").c_str(), dir.Path("Private.con").c_str()) != 0) {
                 perror("symlink");
             }
         }},
        // Nothing is read from it: no writer would ever end the read.
        {"a pipe in the file's place", "can not init CFlow file", "",
         [](const CFlowDirectory& dir) { mkfifo(dir.Path("Private.con").c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        dir.Write("other", "5,7\n" + JunkLine());
        c.prepare(dir);
        const std::string otherBefore = dir.Read("other");
        std::string prefix = dir.Path(c.subdirectory);
        korv_test::TChildResult child = korv_test::RunInChild([&prefix, &c] {
            if (c.noRoom) {
                // A full disk, as the write sees it: the write fails with EFBIG.
                signal(SIGXFSZ, SIG_IGN);
                const struct rlimit noBytes = {0, 0};
                setrlimit(RLIMIT_FSIZE, &noBytes);
            }
            CUserFlow flow;
            bool opened = flow.Open("Private", prefix.c_str(), true);
            int id = flow.Append(nullptr, 0);
            bool truncated = flow.Truncate(4);
            printf("opened=%d open=%d id=%d truncated=%d count=%d\n", opened, flow.IsOpen(), id,
                   truncated, flow.GetCount());
        });
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
                  (c.message != nullptr ? CounterError(c.message) : std::string()) +
                      "opened=0 open=" + (c.noRoom ? "1" : "0") + " id=0 truncated=0 count=4\n");
        EXPECT_EQ(dir.Read("other"), otherBefore);
    }
}

TEST(UserFlow, AskingForPackageDataStopsTheProcess) {
    using Ask = void (*)(CUserFlow&);
    const Ask asks[] = {
        [](CUserFlow& flow) {
            void* address = nullptr;
            flow.GetAddress(0, &address);
        },
        [](CUserFlow& flow) {
            char buffer[8];
            flow.GetCopy(0, buffer, sizeof buffer);
        },
    };
    for (Ask ask : asks) {
        korv_test::TChildResult child = korv_test::RunInChild([ask] {
            CUserFlow flow;
            ask(flow);
            printf("went on\n");
        });
        EXPECT_EQ(child.exitCode, 3);
        EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
                  "RuntimeError:Can't use this function - CUserFlow::Get\n in line N of file "
                  "source/korvuserapi/UserFlow.cpp\n");
    }
}

} // namespace
