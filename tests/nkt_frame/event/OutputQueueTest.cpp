#include "event/Fault.h"
#include "event/OutputQueue.h"
#include "event/PrintedTexts.h"
#include "platform/OsThread.h"
#include "support/ChildProcess.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varno_nkt;
using korv_test::RunInChild;

namespace {

constexpr int kLines = 4000;

std::string Numbered(int i) {
    char line[64];
    snprintf(line, sizeof line, "line %04d of the queue test\n", i);
    return line;
}

// Descriptor 1 becomes a pipe that nobody reads, filled up; returns its read end.
int FullPipeOnStandardOutput() {
    int out[2];
    if (pipe(out) != 0 || dup2(out[1], 1) != 1) {
        _exit(4);
    }
    close(out[1]);
    const int flags = fcntl(1, F_GETFL);
    fcntl(1, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '#');
    while (write(1, filler.data(), filler.size()) > 0) {
    }
    fcntl(1, F_SETFL, flags);
    return out[0];
}

void Report(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Reads from fd until what it got ends with last (or fd ends; with no last, until it ends), step
// bytes at a time; the filler of FullPipeOnStandardOutput is left out.
std::string ReadUntil(int fd, const std::string& last, size_t step = 4096) {
    std::string got;
    char buf[4096];
    step = std::min(step, sizeof buf);
    while (last.empty() || got.size() < last.size() ||
           got.compare(got.size() - last.size(), last.size(), last) != 0) {
        const ssize_t n = read(fd, buf, step);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    const size_t start = got.find_first_not_of('#');
    return start == std::string::npos ? "" : got.substr(start);
}

std::string Told(unsigned long dropped) {
    char told[128];
    snprintf(told, sizeof told, text::kLinesNotPrinted, dropped);
    return told;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Pending(int sig) {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

// Lines printed while nobody reads fill the queue; the rest are dropped. Once the output is read
// again, what was queued comes whole and in order, then the count of the dropped lines where
// they stood, then the lines printed after.
TEST(OutputQueue, AFullQueueDropsWholeLinesAndTellsTheirCountOnceTheOutputTakesLinesAgain) {
    const korv_test::TChildResult r = RunInChild([] {
        alarm(30);
        const int report = dup(1);
        const int unread = FullPipeOnStandardOutput();
        for (int i = 0; i < kLines; ++i) {
            PrintLine("line %04d of the queue test\n", i);
        }
        std::thread reader([&] {
            std::string got;
            char buf[4096];
            while (got.size() < 5 || got.compare(got.size() - 5, 5, "last\n") != 0) {
                const ssize_t n = read(unread, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                got.append(buf, static_cast<size_t>(n));
            }
            const size_t start = got.find_first_not_of('#');
            const std::string lines = start == std::string::npos ? "" : got.substr(start);
            Report(report, lines);
        });
        WaitUntilLinesWritten();
        PrintLine("last\n");
        reader.join();
        korv_test::ExitChild(0);
    });
    ASSERT_EQ(r.signal, 0) << r.out.substr(0, 200);
    ASSERT_EQ(r.exitCode, 0);
    // Each line is the next one printed, or the count of those dropped in its place.
    std::istringstream lines(r.out);
    int next = 0, printed = 0, gaps = 0;
    for (std::string line; std::getline(lines, line) && next < kLines;) {
        line += "\n";
        unsigned long dropped = 0;
        char told[128];
        if (sscanf(line.c_str(), "%lu lines", &dropped) == 1 &&
            snprintf(told, sizeof told, text::kLinesNotPrinted, dropped) > 0 && line == told) {
            next += static_cast<int>(dropped);
            ++gaps;
        } else {
            ASSERT_EQ(line, Numbered(next)) << "after " << printed << " lines";
            ++next;
            ++printed;
        }
    }
    EXPECT_EQ(next, kLines);
    EXPECT_GE(gaps, 1);
    // At least what one half of the queue holds waited while nobody read.
    EXPECT_GE(printed * Numbered(0).size(), COutputQueue::kHalfBytes - Numbered(0).size());
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "last\n");
}

// Standard output a regular file that reaches the file-size limit, SIGXFSZ's action the default
// one: the lines the limit refuses, the one it would cut among them, are counted as lines the
// output did not take, and neither end the process nor leave the signal pending, on whichever
// thread prints them.
TEST(OutputQueue, LinesTheFileSizeLimitRefusesAreCountedAndRaiseNoSignal) {
    enum EThread { kOpen, kBlocked, kLibrarys };
    for (EThread thread : {kOpen, kBlocked, kLibrarys}) {
        SCOPED_TRACE(thread);
        char path[] = "/tmp/korv-limit-XXXXXX";
        const int file = mkstemp(path);
        ASSERT_GE(file, 0);
        const korv_test::TChildResult r = RunInChild([&] {
            const int report = dup(1);
            dup2(file, 1);
            std::thread([&] {
                signal(SIGXFSZ, SIG_DFL);
                sigset_t mask;
                sigemptyset(&mask);
                if (thread == kLibrarys) {
                    sigfillset(&mask);
                    COsThread::MarkCurrentThreadOwn(true);
                } else if (thread == kBlocked) {
                    sigaddset(&mask, SIGXFSZ);
                }
                pthread_sigmask(SIG_SETMASK, &mask, nullptr);
                struct rlimit any;
                getrlimit(RLIMIT_FSIZE, &any);
                // Room for the first line and a piece of the next.
                const struct rlimit full = {sizeof "before the limit\n" - 1 + 5, any.rlim_max};
                setrlimit(RLIMIT_FSIZE, &full);
                PrintLine("before the limit\n");
                PrintLine("refused %d\n", 1);
                PrintLine("refused %d\n", 2);
                setrlimit(RLIMIT_FSIZE, &any);
                PrintLine("after the limit\n");
                Report(report, "pending=" + std::to_string(Pending(SIGXFSZ)) + "\n");
            }).join();
            korv_test::ExitChild(0);
        });
        close(file);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "pending=0\n");
        EXPECT_EQ(ReadFile(path), "before the limit\n" + Told(2) + "after the limit\n");
        unlink(path);
    }
}

// A pipe with room for less than what a line brings takes whole lines or none: every write of
// the queue ends at a line's end, so that what the application writes there meanwhile never
// lands inside a line.
TEST(OutputQueue, APipeWithLessRoomThanTheLinesGetsThemWholeOrNotAtAll) {
    // Lines of fifty bytes, more of them than one write takes whole on a pipe.
    std::string lines;
    for (int i = 0; i < 120; ++i) {
        char line[64];
        snprintf(line, sizeof line, "line %03d of fifty bytes, printed in one call.....\n", i);
        lines += line;
    }
    ASSERT_EQ(lines.size(), 120u * 50u);
    const korv_test::TChildResult r = RunInChild([&] {
        alarm(30);
        const int report = dup(1);
        int out[2];
        // Two pages, one full and one with a few bytes: room for less than the lines.
        if (pipe(out) != 0 || fcntl(out[1], F_SETPIPE_SZ, 8192) != 8192 || dup2(out[1], 1) != 1) {
            _exit(4);
        }
        close(out[1]);
        const std::string filler(4096 + 20, '#');
        Report(1, filler);
        PrintLine("%s", lines.c_str());
        // Looked at without being read: the writer waits for room, so nothing changes meanwhile.
        int copy[2];
        if (pipe(copy) != 0) {
            _exit(4);
        }
        const ssize_t held = tee(out[0], copy[1], 65536, SPLICE_F_NONBLOCK);
        std::string seen(held > 0 ? static_cast<size_t>(held) : 0, '\0');
        if (read(copy[0], &seen[0], seen.size()) != static_cast<ssize_t>(seen.size())) {
            _exit(4);
        }
        seen.erase(0, filler.size());
        const std::string got = ReadUntil(out[0], lines.substr(lines.size() - 50));
        Report(report, "held " + std::to_string(seen.size()) + " bytes ending a line=" +
                           std::to_string(seen.empty() || seen.back() == '\n') + "\n" + got);
        _exit(0);
    });
    EXPECT_EQ(r.signal, 0);
    const std::string held = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(held.find("ending a line=1"), std::string::npos) << held;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), lines);
}

// A writer that cannot be started (no address space left for its stack) leaves no batch taken:
// the lines meanwhile are counted, the start is tried again at the next line, and that line and
// the count come out once it runs.
TEST(OutputQueue, AWriterThatCannotStartIsTriedAgainAtTheNextLine) {
    if (korv_test::kSanitized) {
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than any limit leaves";
    }
    const korv_test::TChildResult r = RunInChild([] {
        alarm(30);
        const int report = dup(1);
        const int unread = FullPipeOnStandardOutput();
        struct rlimit any;
        getrlimit(RLIMIT_AS, &any);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const struct rlimit none = {static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)),
                                    any.rlim_max};
        setrlimit(RLIMIT_AS, &none);
        for (int i = 0; i < 3; ++i) {
            PrintLine("without a writer %d\n", i);
        }
        setrlimit(RLIMIT_AS, &any);
        std::thread reader([&] { Report(report, ReadUntil(unread, "last\n")); });
        PrintLine("last\n");
        reader.join();
        _exit(0);
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, Told(3) + "last\n");
}

// What is queued as the program ends still reaches an output that is read from then on: at exit
// and at a stop for a fault, whose own line comes last.
TEST(OutputQueue, TheQueuedLinesAreWrittenBeforeTheProcessEnds) {
    static int s_go = -1;
    struct TCase {
        const char* name;
        int exitCode;
        std::string last;
    };
    const TCase cases[] = {
        {"exit", 0, "queued 1999\n"},
        {"fault stop", 3, "DesignError:the fault in line "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const korv_test::TChildResult r = RunInChild([&] {
            alarm(30);
            const int report = dup(1);
            const int unread = FullPipeOnStandardOutput();
            int go[2];
            if (pipe(go) != 0) {
                _exit(4);
            }
            // The reader, a process of its own, reads from the moment the program ends until the
            // pipe's last writer has gone, a byte at a time so that each page takes it a while:
            // without the wait for them, the queued lines go with the program.
            if (fork() == 0) {
                close(1);
                close(go[1]);
                char byte;
                if (read(go[0], &byte, 1) == 1) {
                    Report(report, ReadUntil(unread, "", 1));
                }
                _exit(0);
            }
            close(go[0]);
            close(unread);
            close(report);
            s_go = go[1];
            for (int i = 0; i < 2000; ++i) {
                PrintLine("queued %04d\n", i);
            }
            auto startReading = [] {
                const ssize_t n = write(s_go, "g", 1);
                (void)n;
            };
            if (c.exitCode == 0) {
                // Runs before the queue's own handler, which the first line registered.
                atexit(+startReading);
                exit(0);
            }
            startReading();
            NKT_DESIGN_ERROR("the fault");
        });
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out.substr(0, 12), "queued 0000\n");
        EXPECT_NE(r.out.find("queued 1999\n"), std::string::npos);
        const size_t last = r.out.rfind(c.last);
        EXPECT_TRUE(last != std::string::npos && r.out.find('\n', last) == r.out.size() - 1)
            << r.out.substr(r.out.size() > 80 ? r.out.size() - 80 : 0);
    }
}

// The second of the wait at exit is shared by the copies of the libraries, but a copy whose wait
// found everything written uses none of it up: a copy whose handler runs later, after a
// slow handler of the application's, still has its lines read out.
TEST(OutputQueue, AWaitAtExitThatWroteEverythingLeavesTheNextCopyItsOwnSecond) {
    const korv_test::TChildResult r = RunInChild([] {
        alarm(30);
        const int report = dup(1);
        const int unread = FullPipeOnStandardOutput();
        int go[2];
        if (pipe(go) != 0) {
            _exit(4);
        }
        if (fork() == 0) {
            close(1);
            close(go[1]);
            char byte;
            if (read(go[0], &byte, 1) == 1) {
                Report(report, ReadUntil(unread, "", 1));
            }
            _exit(0);
        }
        close(go[0]);
        close(unread);
        close(report);
        for (int i = 0; i < 2000; ++i) {
            PrintLine("queued %04d\n", i);
        }
        // Another copy's handler, which finds all its lines written.
        COutputQueue other;
        other.DrainAtEnd();
        // A handler of the application's that outlasts the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const ssize_t n = write(go[1], "g", 1);
        (void)n;
        COutputQueue::Instance().DrainAtEnd();
        _exit(0);
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("queued 1999\n"), std::string::npos)
        << r.out.substr(r.out.size() > 80 ? r.out.size() - 80 : 0);
}

// A child forked while the parent's writer is in the middle of a batch prints at once with a
// queue of its own, and none of the parent's lines.
TEST(OutputQueue, AForkChildPrintsWithAnEmptyQueueOfItsOwn) {
    const korv_test::TChildResult r = RunInChild([] {
        alarm(30);
        const int report = dup(1);
        FullPipeOnStandardOutput();
        PrintLine("the parent's line\n");
        const pid_t child = fork();
        if (child == 0) {
            dup2(report, 1);
            PrintLine("the child's line\n");
            WaitUntilLinesWritten();
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        _exit(0);
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "the child's line\n");
}

} // namespace
