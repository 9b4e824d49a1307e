// What the counter and resume files of many facades cost in descriptors: a relative flow path,
// which keeps leading from the working folder of its facade's making, costs no more than an
// absolute one.
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/ChildProcess.h"
#include "support/FlowDirectory.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace korv_test {
namespace {

int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

// k facades of each library, each with its files in a folder of its own under flowRoot, made
// without Init: every file they keep is open, and nothing of a connection is.
int DescriptorsOfFacades(const std::string& flowRoot, int k) {
    const int before = OpenDescriptors();
    std::vector<CKorvFtdcTraderApi*> traders;
    std::vector<CKorvFtdcMduserApi*> feeds;
    for (int i = 0; i < k; ++i) {
        const std::string trader = flowRoot + "t" + std::to_string(i) + "/";
        const std::string feed = flowRoot + "m" + std::to_string(i) + "/";
        mkdir(trader.c_str(), 0700);
        mkdir(feed.c_str(), 0700);
        traders.push_back(CKorvFtdcTraderApi::CreateFtdcTraderApi(trader.c_str()));
        traders.back()->SubscribePrivateTopic(1);
        traders.back()->SubscribePublicTopic(1);
        feeds.push_back(CKorvFtdcMduserApi::CreateFtdcMduserApi(feed.c_str()));
        feeds.back()->SubscribeMarketDataTopic(100, 1);
        feeds.back()->SubscribeMarketDataTopic(101, 1);
    }
    const int held = OpenDescriptors() - before;
    for (CKorvFtdcTraderApi* api : traders) {
        api->Release();
    }
    for (CKorvFtdcMduserApi* api : feeds) {
        api->Release();
    }
    return held;
}

TEST(FlowDescriptors, ARelativeFlowPathCostsNoMoreDescriptorsThanAnAbsoluteOne) {
    CFlowDirectory dir;
    ASSERT_TRUE(dir.Made());
    mkdir(dir.Path("rel").c_str(), 0700);
    mkdir(dir.Path("abs").c_str(), 0700);
    const std::string home = dir.Prefix();
    // The working folder changes only in the child.
    const TChildResult child = RunInChild([&] {
        if (chdir(home.c_str()) != 0) {
            return;
        }
        for (int k : {1, 4}) {
            const int relative = DescriptorsOfFacades("./rel/" + std::to_string(k), k);
            const int absolute = DescriptorsOfFacades(home + "abs/" + std::to_string(k), k);
            printf("k=%d relative=%d absolute=%d\n", k, relative, absolute);
        }
    });
    ASSERT_EQ(child.exitCode, 0) << child.out;
    // The facades print lines of their own as they are released.
    int rows = 0;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        int k = 0;
        int relative = 0;
        int absolute = 0;
        if (sscanf(line.c_str(), "k=%d relative=%d absolute=%d", &k, &relative, &absolute) == 3) {
            ++rows;
            EXPECT_EQ(relative, absolute) << line;
        }
    }
    EXPECT_EQ(rows, 2) << child.out;
    // The files were made where the relative path led when the facades were made.
    struct stat info;
    EXPECT_EQ(stat(dir.Path("rel/4t3/Private.con").c_str(), &info), 0);
    EXPECT_EQ(stat(dir.Path("rel/4m3/MduserApiresume.con").c_str(), &info), 0) << child.out;
}

} // namespace
} // namespace korv_test
