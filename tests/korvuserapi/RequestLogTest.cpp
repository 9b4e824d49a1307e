#include "korvuserapi/RequestLog.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    FILE* fp = CRequestLog::OpenFile(path.c_str());
    umask(old);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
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
    FILE* fp = CRequestLog::OpenFile(path.c_str());
    ASSERT_NE(fp, nullptr);
    fputs("later\n", fp);
    fclose(fp);
    EXPECT_EQ(ReadFile(path), "earlier\nlater\n");
    unlink(path.c_str());
}

TEST(RequestLogFile, ReopenOnAnUnopenablePathPrintsAndLeavesTheLogClosed) {
    const std::string good = TempPath("good");
    const std::string bad = ::testing::TempDir() + "no_such_dir_korv/log.txt";
    const korv_test::TChildResult child = korv_test::RunInChild([&] {
        FILE* fp = nullptr;
        if (CRequestLog::Reopen(fp, good.c_str()) != 0 || fp == nullptr) {
            _exit(2);
        }
        const int result = CRequestLog::Reopen(fp, bad.c_str());
        _exit(result == -1 && fp == nullptr ? 0 : 3);
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out, "Can't open request log file [" + bad + "]\n");
    unlink(good.c_str());
}

TEST(RequestLogTime, LocalTimeInSeventeenCharacters) {
    setenv("TZ", "UTC", 1);
    tzset();
    char text[CRequestLog::TIME_TEXT_SIZE];
    CRequestLog::TimeText(static_cast<time_t>(1767323045), text);  // 2026-01-02 03:04:05 UTC
    EXPECT_STREQ(text, "20260102 03:04:05");
}

} // namespace
