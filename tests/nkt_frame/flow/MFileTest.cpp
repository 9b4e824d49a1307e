#include "flow/MFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace varno_nkt;

namespace {

class MFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mfopenXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    std::string dir;
};

TEST_F(MFileTest, EverySeparatorBecomesASlash) {
    ASSERT_EQ(mkdir((dir + "/logs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/logs/a").c_str(), 0700), 0);
    FILE* f = mfopen((dir + "\\logs/a$b.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(Exists(dir + "/logs/a/b.txt"));
    EXPECT_FALSE(Exists(dir + "\\logs"));
}

TEST_F(MFileTest, OpensCloseOnExecWhateverTheMode) {
    for (const char* mode : {"w", "w+b", "r+b", "rb", "ab"}) {
        FILE* f = mfopen((dir + "/f.con").c_str(), mode);
        ASSERT_NE(f, nullptr) << mode;
        int flags = fcntl(fileno(f), F_GETFD);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << mode;
        fclose(f);
    }
}

TEST_F(MFileTest, ALongNameIsUsedWhole) {
    // Past the 200 characters that a cut would keep.
    std::string path = dir;
    for (int i = 0; i < 3; ++i) {
        path += "/" + std::string(80, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    path += "/counter.con";
    ASSERT_GT(path.size(), 250u);
    FILE* f = mfopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(Exists(path));
}

TEST_F(MFileTest, ANameBeyondALinuxPathIsRefused) {
    std::string path = dir + "/" + std::string(PATH_MAX, 'x');
    errno = 0;
    EXPECT_EQ(mfopen(path.c_str(), "w"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);

    path.resize(PATH_MAX);
    errno = 0;
    EXPECT_EQ(mfopen(path.c_str(), "w"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(MFile, NullArgumentsAreRefused) {
    errno = 0;
    EXPECT_EQ(mfopen(nullptr, "r"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(mfopen("/tmp/x", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
