#include "event/OutputQueue.h"
#include "event/PrintedTexts.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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
            ssize_t n = write(report, lines.data(), lines.size());
            (void)n;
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

} // namespace
