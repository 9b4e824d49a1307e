// The resume file: what a file already there gives the record, the defaults that replace
// anything else, and saves that work or cannot.
#include "support/FlowDirectory.h"
#include "korvuserapi/ResumeFile.h"
#include "support/ChildProcess.h"
#include "support/FilePermissions.h"
#include "support/OutputText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace varno_nkt;
using korv_test::CFlowDirectory;

namespace {

const char kFile[] = "TraderApiresume.con";

TEST(ResumeFile, FileAlreadyThereIsTakenOnlyWhenExactlyValid) {
    struct Case {
        const char* what;
        std::string content;
        const char* tradingDay;
        int dataCenterId;
        std::string after;
    } cases[] = {
        {"a saved record", "1,20261215,7\n", "20261215", 7, "1,20261215,7\n"},
        {"empty TradingDay", "1,,3\n", "", 3, "1,,3\n"},
        {"TradingDay cut to 8 characters", "1,2026121599,7\n", "20261215", 7, "1,2026121599,7\n"},
        {"quoted TradingDay", "1,\"20261215\",7\n", "20261215", 7, "1,\"20261215\",7\n"},
        {"missing", "<missing>", "", 0, "1,,0\n"},
        {"empty", "", "", 0, "1,,0\n"},
        {"version 2", "2,20261215,7\n", "", 0, "1,,0\n"},
        {"four values", "1,20261215,7,9\n", "", 0, "1,,0\n"},
        {"two values", "1,20261215\n", "", 0, "1,,0\n"},
        {"no commas", std::string(300, 'z'), "", 0, "1,,0\n"},
        {"an open quote", "1,\"20261215,7\n", "", 0, "1,,0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        if (c.content != "<missing>") {
            dir.Write(kFile, c.content);
        }
        CResumeFile resume(dir.Prefix().c_str(), "TraderApi", "resume.con");
        EXPECT_EQ(resume.GetPath(), dir.Path(kFile));
        EXPECT_EQ(resume.GetVersion(), 1);
        EXPECT_STREQ(resume.GetTradingDay(), c.tradingDay);
        EXPECT_EQ(resume.GetDataCenterID(), c.dataCenterId);
        EXPECT_EQ(dir.Read(kFile), c.after);
    }
}

// Only the first 99 bytes are read: a valid line behind them is not seen.
TEST(ResumeFile, ReadsNoFurtherThan99Bytes) {
    CFlowDirectory dir;
    std::string content = "1,20261215," + std::string(88, '0') + "7";
    ASSERT_EQ(content.size(), 100u);
    dir.Write(kFile, content);
    CResumeFile resume(dir.Prefix().c_str(), "TraderApi", "resume.con");
    EXPECT_EQ(resume.GetDataCenterID(), 0);
    EXPECT_STREQ(resume.GetTradingDay(), "20261215");
}

TEST(ResumeFile, SavedRecordIsReadBackByTheNextEngine) {
    CFlowDirectory dir;
    {
        CResumeFile resume(dir.Prefix().c_str(), "MduserApi", "resume.con");
        // A TradingDay member is 9 bytes; only 8 of them count, terminated or not.
        const char unterminated[9] = {'2', '0', '2', '7', '0', '1', '0', '2', 'X'};
        resume.SetTradingDay(unterminated);
        resume.SetDataCenterID(12);
        EXPECT_TRUE(resume.Save());
    }
    EXPECT_EQ(dir.Read("MduserApiresume.con"), "1,20270102,12\n");
    CResumeFile again(dir.Prefix().c_str(), "MduserApi", "resume.con");
    EXPECT_STREQ(again.GetTradingDay(), "20270102");
    EXPECT_EQ(again.GetDataCenterID(), 12);
}

// A relative path, the default empty flow path included, leads from the folder the record was made
// in: a save after the working folder changed, even to one with a resume file of its own, goes
// there still. Run in a child, whose working folder the test changes.
TEST(ResumeFile, ASaveAfterAChangeOfTheWorkingFolderGoesWhereTheRecordWasMade) {
    for (const char* flowPath : {"", "flow/"}) {
        SCOPED_TRACE(std::string("flow path [") + flowPath + "]");
        CFlowDirectory home;
        CFlowDirectory other;
        mkdir(home.Path("flow").c_str(), 0700);
        mkdir(other.Path("flow").c_str(), 0700);
        const std::string file = std::string(flowPath) + kFile;
        other.Write(file, "1,20260101,9\n");
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            if (chdir(home.Prefix().c_str()) != 0) {
                return;
            }
            CResumeFile record(flowPath, "TraderApi", "resume.con");
            if (chdir(other.Prefix().c_str()) != 0) {
                return;
            }
            record.SetTradingDay("20261215");
            record.SetDataCenterID(3);
            printf("saved=%d\n", record.Save());
        });
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.out, "saved=1\n");
        EXPECT_EQ(home.Read(file), "1,20261215,3\n");
        EXPECT_EQ(other.Read(file), "1,20260101,9\n");
    }
}

TEST(ResumeFile, SaveThatCannotOpenKeepsTheRecordAndTheFile) {
    CFlowDirectory dir;
    // A path under a missing directory: the defaults hold and nothing is created.
    CResumeFile lost(dir.Path("none/").c_str(), "TraderApi", "resume.con");
    EXPECT_STREQ(lost.GetTradingDay(), "");
    lost.SetTradingDay("20261215");
    EXPECT_FALSE(lost.Save());
    EXPECT_STREQ(lost.GetTradingDay(), "20261215");

    // A file that can be read but not written keeps what it held.
    dir.Write(kFile, "1,20261214,5\n");
    chmod(dir.Path(kFile).c_str(), 0400);
    CResumeFile readOnly(dir.Prefix().c_str(), "TraderApi", "resume.con");
    readOnly.SetTradingDay("20261215");
    if (geteuid() != 0) {
        EXPECT_FALSE(readOnly.Save());
        EXPECT_EQ(dir.Read(kFile), "1,20261214,5\n");
    }
    EXPECT_STREQ(readOnly.GetTradingDay(), "20261215");
}

// Something at the resume file's name that the record cannot use: a symbolic link, to a file or to
// nothing yet, is neither read nor written; a directory, a read-only file or a file that takes no
// bytes cannot keep the record. The record lives on in memory, what lies behind a link stays as it
// was, and the line is printed once however often the record is saved. Run in a child that meets
// file permissions as any user does.
TEST(ResumeFile, ANameThatCannotKeepTheRecordIsToldOnce) {
    using Prepare = void (*)(const CFlowDirectory&);
    const char* const kInit = "can not init CFlow file";
    const char* const kOpen = "can not open CFlow file";
    const std::string saved = "1,20261214,5\n";
    struct Case {
        const char* what;
        Prepare prepare;
        bool noRoom;             // no file of the child takes a byte
        const char* message;
        bool toldAtStart;        // the line comes when the record is read, not at the first save
        const char* read;        // the record as read
        const char* checked;     // a file that must hold what follows, or null
        std::string after;
    } cases[] = {
        {"a link to a file",
         [](const CFlowDirectory& dir) {
             dir.Write("other", "1,20261214,5\n");
             symlink(dir.Path("other").c_str(), dir.Path(kFile).c_str());
         },
         false, kInit, true, "day=[] center=0", "other", saved},
        {"a link to nothing yet",
         [](const CFlowDirectory& dir) {
             symlink(dir.Path("other").c_str(), dir.Path(kFile).c_str());
         },
         false, kInit, true, "day=[] center=0", "other", "<missing>"},
        {"a directory",
         [](const CFlowDirectory& dir) { mkdir(dir.Path(kFile).c_str(), 0700); },
         false, kOpen, true, "day=[] center=0", nullptr, ""},
        {"a read-only file",
         [](const CFlowDirectory& dir) {
             dir.Write(kFile, "1,20261214,5\n");
             chmod(dir.Path(kFile).c_str(), 0444);
         },
         false, kOpen, false, "day=[20261214] center=5", kFile, saved},
        {"a file that takes no bytes",
         [](const CFlowDirectory& dir) { dir.Write(kFile, "1,20261214,5\n"); },
         true, kInit, false, "day=[20261214] center=5", kFile, saved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        c.prepare(dir);
        const std::string prefix = dir.Prefix();
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            if (!korv_test::ObeyFilePermissions()) {
                printf("file permissions cannot be obeyed\n");
                return;
            }
            if (c.noRoom) {
                signal(SIGXFSZ, SIG_IGN);
                const struct rlimit noBytes = {0, 0};
                setrlimit(RLIMIT_FSIZE, &noBytes);
            }
            CResumeFile record(prefix.c_str(), "TraderApi", "resume.con");
            printf("day=[%s] center=%d\n", record.GetTradingDay(), record.GetDataCenterID());
            record.SetTradingDay("20261215");
            printf("saved=%d\n", record.Save());
            printf("saved=%d day=[%s]\n", record.Save(), record.GetTradingDay());
        });
        EXPECT_EQ(child.exitCode, 0);
        const std::string told = std::string("RuntimeError:") + c.message +
                                 " in line N of file source/korvuserapi/ResumeFile.cpp\n";
        EXPECT_EQ(korv_test::MaskLineNumbers(child.out),
                  (c.toldAtStart ? told : "") + c.read + "\n" + (c.toldAtStart ? "" : told) +
                      "saved=0\nsaved=0 day=[20261215]\n");
        if (c.checked != nullptr) {
            EXPECT_EQ(dir.Read(c.checked), c.after);
        }
    }
}

// A save puts the new line where the old one was, and one that the file does not take (a file-size
// limit that refuses the longer line, or cuts any write short of it) leaves the old line whole:
// the next engine made on the file reads the record of the last save that was taken. The file
// keeps its permissions either way. Run in a child, which may limit the size of its files.
TEST(ResumeFile, ASaveLeavesTheOldLineOrTheNewOneAndNeverLess) {
    struct Case {
        const char* what;
        const char* old;
        int dataCenterId;
        long limit;  // bytes a file may reach, or -1 for any size
        bool saved;
        const char* after;
    } cases[] = {
        {"a shorter line", "1,20261214,12345\n", 5, -1, true, "1,20261215,5\n"},
        {"a longer line", "1,20261214,5\n", 12345, -1, true, "1,20261215,12345\n"},
        {"an old file longer than any line", "1,20261214,5\njunk behind the line\n", 5, -1, true,
         "1,20261215,5\n"},
        {"a longer line past the size limit", "1,20261214,5\n", 12345, 14, false,
         "1,20261214,5\n"},
        {"a line of the old length past the size limit", "1,20261214,5\n", 7, 5, false,
         "1,20261214,5\n"},
        {"no room at all", "1,20261214,5\n", 5, 0, false, "1,20261214,5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        dir.Write(kFile, c.old);
        chmod(dir.Path(kFile).c_str(), 0640);
        const std::string prefix = dir.Prefix();
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            CResumeFile record(prefix.c_str(), "TraderApi", "resume.con");
            if (c.limit >= 0) {
                signal(SIGXFSZ, SIG_IGN);
                const struct rlimit limit = {static_cast<rlim_t>(c.limit), RLIM_INFINITY};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            record.SetTradingDay("20261215");
            record.SetDataCenterID(c.dataCenterId);
            printf("saved=%d\n", record.Save());
        });
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_NE(child.out.find(c.saved ? "saved=1\n" : "saved=0\n"), std::string::npos)
            << child.out;
        EXPECT_EQ(dir.Read(kFile), c.after);
        struct stat info;
        ASSERT_EQ(stat(dir.Path(kFile).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        CResumeFile next(prefix.c_str(), "TraderApi", "resume.con");
        EXPECT_STREQ(next.GetTradingDay(), c.saved ? "20261215" : "20261214");
    }
}

std::string Day(int n) {
    char text[16];
    snprintf(text, sizeof text, "2024%04d", n);
    return text;
}

// A day handed out keeps its text for as long as the record keeps days, whatever days follow:
// many distinct ones, repeats of old ones, and new ones after the repeats.
TEST(ResumeFile, ADayHandedOutNeverChangesBehindItsReader) {
    CFlowDirectory dir;
    CResumeFile resume(dir.Prefix().c_str(), "TraderApi", "resume.con");
    std::vector<std::pair<const char*, std::string>> handedOut;
    auto set = [&](const std::string& day) {
        resume.SetTradingDay(day.c_str());
        handedOut.emplace_back(resume.GetTradingDay(), day);
    };
    for (int round = 0; round < 3; ++round) {
        for (int n = 1; n <= 150; ++n) {
            set(Day(n));
            set(Day(1 + (n * 37) % 150));
            set(Day(round * 1000 + n));
        }
    }
    for (const auto& given : handedOut) {
        ASSERT_STREQ(given.first, given.second.c_str());
    }
    // The same day is handed out at the same place.
    resume.SetTradingDay(Day(1).c_str());
    const char* first = resume.GetTradingDay();
    resume.SetTradingDay(Day(2).c_str());
    resume.SetTradingDay(Day(1).c_str());
    EXPECT_EQ(resume.GetTradingDay(), first);
}

// Past the number of days kept, a place is used again only for the day handed out longest ago:
// the day published and the many before it stay as they were.
TEST(ResumeFile, PastTheDaysKeptOnlyTheLongestUnusedPlaceIsWrittenAgain) {
    CFlowDirectory dir;
    CResumeFile resume(dir.Prefix().c_str(), "TraderApi", "resume.con");
    std::vector<std::pair<const char*, std::string>> recent;
    for (int n = 0; n < CResumeFile::DAYS_KEPT + 300; ++n) {
        // Every fourth day is one of 40 publications ago again: repeats move old days up.
        std::string day = n % 4 == 3 && recent.size() >= 40 ? recent[recent.size() - 40].second
                                                            : Day(n);
        resume.SetTradingDay(day.c_str());
        ASSERT_STREQ(resume.GetTradingDay(), day.c_str());
        recent.emplace_back(resume.GetTradingDay(), day);
        if (recent.size() > 64) {
            recent.erase(recent.begin());
        }
        for (const auto& given : recent) {
            ASSERT_STREQ(given.first, given.second.c_str()) << n;
        }
    }
}

} // namespace
