#include "korvuserapi/RequestLog.h"

#include "event/SelectReactor.h"
#include "korvuserapi/EngineProbe.h"
#include "korvuserapi/FtdcUserApiImpl.h"
#include "support/FileSizeLimit.h"
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

std::string TempPath(const char* name) {
    return ::testing::TempDir() + "korv_reqlog_" + std::to_string(getpid()) + "_" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RequestLogFile, NewFileIsTheOwnersAloneWhateverTheUmask) {
    const std::string path = TempPath("mode");
    unlink(path.c_str());
    const mode_t old = umask(0);
    {
        CLogFile log;
        ASSERT_EQ(log.Reopen(path.c_str()), 0);
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(path.c_str());
}

TEST(RequestLogFile, AppendsToWhatIsThere) {
    const std::string path = TempPath("append");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "earlier\n";
    }
    {
        CLogFile log;
        ASSERT_EQ(log.Reopen(path.c_str()), 0);
        fputs("later", log.BeginLine());
        EXPECT_TRUE(log.EndLine());
    }
    EXPECT_EQ(ReadFile(path), "earlier\nlater\n");
    unlink(path.c_str());
}

TEST(RequestLogFile, ReopenOnAnUnopenablePathPrintsAndLeavesTheLogClosed) {
    const std::string good = TempPath("good");
    const std::string bad = ::testing::TempDir() + "no_such_dir_korv/log.txt";
    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        CLogFile log;
        if (log.Reopen(good.c_str()) != 0 || !log.IsOpen()) {
            korv_test::ExitChild(2);
        }
        const int result = log.Reopen(bad.c_str());
        korv_test::ExitChild(result == -1 && !log.IsOpen() && log.BeginLine() == nullptr ? 0 : 3);
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out, "Can't open request log file [" + bad + "]\n");
    unlink(good.c_str());
}

// Two logs of one file, each written on an application thread of its own with SIGXFSZ's default
// action, fill it up to the file-size limit again and again: whatever the other wrote between a
// look at the file and the write, the write that meets the limit is refused and the process
// goes on.
TEST(RequestLogFile, TwoLogsOfOneFileMeetTheFileSizeLimitWithoutASignal) {
    constexpr int kRounds = 300;
    const std::string path = TempPath("shared");
    unlink(path.c_str());
    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        alarm(60);
        signal(SIGXFSZ, SIG_DFL);
        CLogFile logs[2];
        if (logs[0].Reopen(path.c_str()) != 0 || logs[1].Reopen(path.c_str()) != 0) {
            korv_test::ExitChild(2);
        }
        struct rlimit any;
        getrlimit(RLIMIT_FSIZE, &any);
        for (int round = 0; round < kRounds; ++round) {
            if (truncate(path.c_str(), 0) != 0) {
                korv_test::ExitChild(3);
            }
            const struct rlimit upTo = {static_cast<rlim_t>(2000 + 37 * (round % 50)),
                                        any.rlim_max};
            setrlimit(RLIMIT_FSIZE, &upTo);
            auto fill = [](CLogFile* log) {
                for (int refused = 0; refused < 3;) {
                    fputs("a line of the shared log, long enough to be cut at the limit",
                          log->BeginLine());
                    refused += log->EndLine() ? 0 : 1;
                }
            };
            std::thread other(fill, &logs[1]);
            fill(&logs[0]);
            other.join();
            setrlimit(RLIMIT_FSIZE, &any);
        }
        korv_test::ExitChild(0);
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exitCode, 0);
    unlink(path.c_str());
}

// Each log as the file tests open it and write one line to it.
struct TLogUnderTest {
    const char* log;
    int (CFtdcUserApiImpl::*open)(const char*);
    void (*write)(CFtdcUserApiImpl&);
};

const TLogUnderTest kLogs[] = {
    {"request", &CFtdcUserApiImpl::OpenRequestLog,
     [](CFtdcUserApiImpl& engine) {
         CFTDKorvReqOrderActionField action;
         engine.ReqOrderAction(&action, 1);
     }},
    {"response", &CFtdcUserApiImpl::OpenResponseLog,
     [](CFtdcUserApiImpl& engine) {
         korv_test::TFtdcPackage trade = korv_test::Package(0x5042);
         trade.Add(korv_test::FieldIdOf<CFTDKorvTradeField>(),
                   korv_test::WireOf(CFTDKorvTradeField()));
         korv_test::CReceived received(trade);
         engine.DispatchPackage(received.Get(), 1);
     }},
};

// Whoever may write the log's folder must not have another file written through the log, nor stop
// the caller on a pipe: the open refuses whatever is not a plain file, and never waits.
TEST(RequestLogFile, BothLogsRefuseALinkOrAPipeAtTheirNameWithoutWaiting) {
    enum EStands { kLink, kDanglingLink, kPipe, kReadPipe };
    const struct {
        const char* name;
        EStands stands;
    } cases[] = {
        {"a link to another file", kLink},
        {"a link to no file", kDanglingLink},
        {"a pipe without reader", kPipe},
        {"a pipe with a reader", kReadPipe},
    };
    for (const TLogUnderTest& log : kLogs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(log.log) + " log, " + c.name);
            korv_test::CFlowDirectory dir;
            ASSERT_TRUE(dir.Made());
            const std::string path = dir.Path("log.txt");
            const std::string other = dir.Path("other.txt");
            int reader = -1;
            if (c.stands == kLink || c.stands == kDanglingLink) {
                if (c.stands == kLink) {
                    dir.Write("other.txt", "kept\n");
                }
                ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
            } else {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                if (c.stands == kReadPipe) {
                    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(reader, 0);
                }
            }
            const korv_test::TChildResult child = korv_test::RunInChild([&] {
                // A wait on the pipe ends the child rather than the suite.
                alarm(10);
                CFtdcUserApiImpl* engine = new CFtdcUserApiImpl(
                    new varno_nkt::CSelectReactor(), dir.Prefix().c_str(), "TraderApi", false);
                const int opened = (engine->*log.open)(path.c_str());
                // A logged request, so that a log open behind the link would write its line.
                CFTDKorvReqOrderActionField action;
                engine->ReqOrderAction(&action, 1);
                fflush(stdout);
                korv_test::ExitChild(opened == -1 ? 0 : 1);
            });
            EXPECT_EQ(child.signal, 0);
            EXPECT_EQ(child.exitCode, 0);
            EXPECT_EQ(child.out, "Can't open request log file [" + path + "]\n");
            EXPECT_EQ(dir.Read("other.txt"), c.stands == kLink ? "kept\n" : "<missing>");
            if (reader >= 0) {
                char byte;
                EXPECT_LE(read(reader, &byte, 1), 0) << "the pipe was written";
                close(reader);
            }
        }
    }
}

// Runs body in a child, which may limit the size of the files it writes, with an engine whose
// log is open at path; the child ends when body returns.
template <class Body>
korv_test::TChildResult InChildWithLog(const TLogUnderTest& log, korv_test::CFlowDirectory& dir,
                                       const std::string& path, Body body) {
    return korv_test::RunInChild([&] {
        const korv_test::CFileSizeLimit disk;
        CFtdcUserApiImpl* engine = new CFtdcUserApiImpl(
            new varno_nkt::CSelectReactor(), dir.Prefix().c_str(), "TraderApi", false);
        if ((engine->*log.open)(path.c_str()) != 0) {
            korv_test::ExitChild(2);
        }
        body(disk, engine);
        fflush(stdout);
        korv_test::ExitChild(0);
    });
}

// A log whose file takes no more lines (a full disk, as its writes see it) says so once, with the
// line of a log that cannot be opened; once a line goes out whole again, a new failure is told
// again. Run in a child, which may limit the size of the files it writes.
TEST(RequestLogFile, BothLogsTellOnceThatTheirFileTakesNoMoreLines) {
    for (const TLogUnderTest& log : kLogs) {
        SCOPED_TRACE(std::string(log.log) + " log");
        korv_test::CFlowDirectory dir;
        ASSERT_TRUE(dir.Made());
        const std::string path = dir.Path("log.txt");
        const korv_test::TChildResult child = InChildWithLog(log, dir, path, [&](
            const korv_test::CFileSizeLimit& disk, CFtdcUserApiImpl* engine) {
            log.write(*engine);
            for (int round = 0; round < 2; ++round) {
                disk.NoRoom();
                for (int i = 0; i < 3; ++i) {
                    log.write(*engine);
                }
                disk.Room();
                log.write(*engine);
            }
        });
        EXPECT_EQ(child.exitCode, 0);
        const std::string told = "Can't open request log file [" + path + "]\n";
        EXPECT_EQ(child.out, told + told);
        const std::string lines = dir.Read("log.txt");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
        EXPECT_EQ(lines.back(), '\n');
    }
}

// A line that a full disk cut is ended by a line feed before the next line once the disk takes
// writes again, so that no line is glued to the cut piece; the lines the disk refused whole leave
// nothing. Run in a child, which may limit the size of the files it writes.
TEST(RequestLogFile, BothLogsEndALineTheDiskCutBeforeTheNextLine) {
    // Room for this much of the second line only.
    constexpr size_t kPiece = 12;
    for (const TLogUnderTest& log : kLogs) {
        SCOPED_TRACE(std::string(log.log) + " log");
        korv_test::CFlowDirectory dir;
        ASSERT_TRUE(dir.Made());
        const std::string path = dir.Path("log.txt");
        const korv_test::TChildResult child = InChildWithLog(log, dir, path, [&](
            const korv_test::CFileSizeLimit& disk, CFtdcUserApiImpl* engine) {
            log.write(*engine);
            disk.RoomUpTo(dir.Read("log.txt").size() + kPiece);
            log.write(*engine);
            log.write(*engine);
            disk.Room();
            log.write(*engine);
        });
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.out, "Can't open request log file [" + path + "]\n");
        std::vector<std::string> lines;
        std::istringstream text(dir.Read("log.txt"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 3u) << dir.Read("log.txt");
        // The same line each time, but for its time stamp.
        constexpr size_t kTime = 17;
        ASSERT_GT(lines[0].size(), kTime + kPiece);
        EXPECT_EQ(lines[1], lines[0].substr(0, kPiece));
        EXPECT_EQ(lines[2].substr(kTime), lines[0].substr(kTime));
        EXPECT_EQ(dir.Read("log.txt").back(), '\n');
    }
}

TEST(RequestLogTime, LocalTimeInSeventeenCharacters) {
    setenv("TZ", "UTC", 1);
    tzset();
    char text[CRequestLog::TIME_TEXT_SIZE];
    CRequestLog::TimeText(static_cast<time_t>(1767323045), text);  // 2026-01-02 03:04:05 UTC
    EXPECT_STREQ(text, "20260102 03:04:05");
}

} // namespace
