/*
 * Tests mfopen, which opens a FILE like fopen with added rules. Backslashes and '$' in the name
 * become '/', the descriptor is close-on-exec, long names are used whole, and names past PATH_MAX
 * fail with ENAMETOOLONG. Only a plain file is opened, never one reached through a link, a pipe or
 * a directory. The usual meaning of each mode is kept, and a bad mode or a null argument gives
 * EINVAL. The fixture gives each test a fresh temporary directory and removes it afterwards.
 */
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
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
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
    // The name mixes a backslash and a '$'; both must turn into slashes, giving dir/logs/a/b.txt.
    FILE* f = mfopen((dir + "\\logs/a$b.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(Exists(dir + "/logs/a/b.txt"));
    EXPECT_FALSE(Exists(dir + "\\logs"));
}

TEST_F(MFileTest, OpensCloseOnExecWhateverTheMode) {
    // The first mode creates the file, so the read modes after it find one.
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
    // Three 80-character levels plus slashes add 243 characters, and /counter.con adds 12 more, on
    // top of the temporary directory name.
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

    // Cut to exactly PATH_MAX characters, the name is still refused, since PATH_MAX counts the
    // terminating null.
    path.resize(PATH_MAX);
    errno = 0;
    EXPECT_EQ(mfopen(path.c_str(), "w"), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// Only a plain file is opened: nothing that stands at the name in its place is followed, read,
// created, truncated or waited on, whatever the mode.
TEST_F(MFileTest, OnlyAPlainFileIsOpened) {
    const std::string target = dir + "/target";
    const std::string name = dir + "/f.con";
    struct Case {
        const char* what;
        void (*make)(const std::string& name, const std::string& target);
        int error;
    } cases[] = {
        {"a link to a file",
         [](const std::string& n, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), n.c_str()), 0); },
         ELOOP},
        {"a link to nothing yet",
         [](const std::string& n, const std::string& t) {
             // With the target removed the link dangles, so following it with a creating mode
             // would make the target.
             unlink(t.c_str());
             ASSERT_EQ(symlink(t.c_str(), n.c_str()), 0);
         },
         ELOOP},
        {"a pipe", [](const std::string& n, const std::string&) { ASSERT_EQ(mkfifo(n.c_str(), 0600), 0); },
         EINVAL},
        {"a directory", [](const std::string& n, const std::string&) { ASSERT_EQ(mkdir(n.c_str(), 0700), 0); },
         EISDIR},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"rb", "r+b", "w+b", "wb", "ab", "a+"}) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + mode);
            // The target is rewritten to 5 bytes each time, so any write, truncation or fresh
            // creation through the link shows in its size.
            FILE* t = fopen(target.c_str(), "wb");
            ASSERT_NE(t, nullptr);
            fputs("kept\n", t);
            fclose(t);
            c.make(name, target);
            errno = 0;
            FILE* f = mfopen(name.c_str(), mode);
            EXPECT_EQ(f, nullptr);
            if (f != nullptr) {
                fclose(f);
            }
            EXPECT_EQ(errno, c.error);
            struct stat st;
            // In the dangling case the target may be absent, which is the expected result.
            if (stat(target.c_str(), &st) == 0) {
                EXPECT_EQ(st.st_size, 5);
            }
            ASSERT_EQ(system(("rm -rf '" + name + "' '" + target + "'").c_str()), 0);
        }
    }
}

// The modes keep their meaning on a plain file: "w" empties it, "a" writes at its end, "r" and
// "r+" neither create nor empty it.
TEST_F(MFileTest, ModesKeepTheirMeaningOnAPlainFile) {
    const std::string name = dir + "/f.con";
    auto put = [&](const char* mode, const char* text) {
        FILE* f = mfopen(name.c_str(), mode);
        if (f == nullptr) {
            return false;
        }
        bool ok = fputs(text, f) >= 0;
        return fclose(f) == 0 && ok;
    };
    auto read = [&] {
        std::string content;
        FILE* f = fopen(name.c_str(), "rb");
        if (f != nullptr) {
            char buffer[64];
            size_t n = fread(buffer, 1, sizeof buffer, f);
            content.assign(buffer, n);
            fclose(f);
        }
        return content;
    };
    errno = 0;
    // r+ on a missing file fails with ENOENT and creates nothing.
    EXPECT_EQ(mfopen(name.c_str(), "r+b"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(Exists(name));
    EXPECT_TRUE(put("wb", "first line\n"));
    EXPECT_TRUE(put("ab", "second\n"));
    EXPECT_EQ(read(), "first line\nsecond\n");
    // r+ writes from the start without emptying the file, so FIRST overwrites first and the rest
    // stays.
    EXPECT_TRUE(put("r+b", "FIRST"));
    EXPECT_EQ(read(), "FIRST line\nsecond\n");
    EXPECT_TRUE(put("w+b", "new\n"));
    EXPECT_EQ(read(), "new\n");
    // fputs fails on a read-only stream, so put reports false.
    EXPECT_FALSE(put("rb", "x"));   // opened, but not for writing
    EXPECT_EQ(read(), "new\n");
    errno = 0;
    EXPECT_EQ(mfopen(name.c_str(), "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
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
