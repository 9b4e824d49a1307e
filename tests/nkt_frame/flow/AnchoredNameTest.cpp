// A relative name anchored to the working folder of its setting: what it leads to once the process
// has moved, once that folder is gone, and when the folder and the name together are too long.
#include "flow/AnchoredName.h"
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace varno_nkt;
using korv_test::CFlowDirectory;

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Each case runs in a child, which changes its working folder: from the folder "home" it sets the
// name, the folder is then changed (or removed), and the child moves to "other" before it opens.
TEST(AnchoredName, ARelativeNameLeadsFromTheFolderOfItsSettingOrNowhere) {
    struct Case {
        const char* what;
        std::string name;
        bool removeHome;
        const char* expected;
    } cases[] = {
        {"a name in a folder that stays", "f/x.con", false, "set=1 open=1 look=1\n"},
        {"a folder removed after the setting", "x.con", true,
         "set=1 open=0 errno=ENOENT refused=1 look=0\n"},
        {"a link at the name", "link.con", false, "set=1 open=0 errno=ELOOP refused=0 look=1\n"},
        {"a name that reaches PATH_MAX only with its folder", std::string(PATH_MAX - 8, 'n'), false,
         "set=0 errno=ENAMETOOLONG open=0 look=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFlowDirectory dir;
        ASSERT_TRUE(dir.Made());
        mkdir(dir.Path("home").c_str(), 0700);
        mkdir(dir.Path("home/f").c_str(), 0700);
        mkdir(dir.Path("other").c_str(), 0700);
        mkdir(dir.Path("other/f").c_str(), 0700);
        symlink(dir.Path("target").c_str(), dir.Path("home/link.con").c_str());
        const korv_test::TChildResult child = korv_test::RunInChild([&] {
            auto errorName = [](int error) {
                return error == ENOENT         ? "ENOENT"
                       : error == ELOOP        ? "ELOOP"
                       : error == ENAMETOOLONG ? "ENAMETOOLONG"
                                               : "other";
            };
            if (chdir(dir.Path(c.removeHome ? "home/f" : "home").c_str()) != 0) {
                return;
            }
            CAnchoredName name;
            const bool set = name.Set(c.name.c_str());
            printf("set=%d", set);
            if (!set) {
                printf(" errno=%s", errorName(errno));
            }
            if (c.removeHome && rmdir(dir.Path("home/f").c_str()) != 0) {
                return;
            }
            if (chdir(dir.Path("other").c_str()) != 0) {
                return;
            }
            FILE* fp = name.Open("w+b");
            printf(" open=%d", fp != nullptr);
            if (fp != nullptr) {
                fclose(fp);
            } else if (set) {
                const int error = errno;
                printf(" errno=%s refused=%d", errorName(error), name.FolderRefused(error));
            }
            struct stat info;
            printf(" look=%d\n", name.Look(&info) == 0);
        });
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.out, c.expected);
        // Nothing is made where the child moved to, nor behind the link.
        EXPECT_FALSE(Exists(dir.Path("other/" + c.name)));
        EXPECT_FALSE(Exists(dir.Path("other/x.con")));
        EXPECT_FALSE(Exists(dir.Path("target")));
        EXPECT_EQ(Exists(dir.Path("home/f/x.con")), !c.removeHome && c.name == "f/x.con");
    }
}

} // namespace
