// Counter flows of topics subscribed by number: one per topic, named by the topic in hexadecimal,
// restored from a file already there.
#include "support/FlowDirectory.h"
#include "korvuserapi/TopicFlowMap.h"
#include "korvuserapi/UserFlow.h"

#include <gtest/gtest.h>

using namespace varno_nkt;
using korv_test::CFlowDirectory;

namespace {

TEST(TopicFlowMap, OneFlowPerTopicEachWithItsOwnFile) {
    CFlowDirectory dir;
    dir.Write("00000002.con", "19000,42\n");
    CTopicFlowMap map(dir.Prefix().c_str());

    struct Case {
        int topic;
        const char* file;
    } cases[] = {{7, "00000007.con"},
                 {60, "0000003c.con"},
                 {2, "00000002.con"},
                 {0x12345, "00012345.con"},
                 {-1, "ffffffff.con"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(map.GetTopicFlow(c.topic), nullptr);
        EXPECT_TRUE(map.CreateTopicFlow(c.topic));
        CUserFlow* flow = map.GetTopicFlow(c.topic);
        ASSERT_NE(flow, nullptr);
        EXPECT_EQ(flow->GetFileName(), dir.Path(c.file));
        EXPECT_TRUE(dir.Exists(c.file));
        // A second subscription of the topic keeps its flow.
        EXPECT_FALSE(map.CreateTopicFlow(c.topic));
        EXPECT_EQ(map.GetTopicFlow(c.topic), flow);
    }
    EXPECT_EQ(map.GetCount(), 5);

    // 7 and 60 share a bucket and stay apart.
    map.GetTopicFlow(7)->Append(nullptr, 0);
    EXPECT_EQ(map.GetTopicFlow(7)->GetCount(), 1);
    EXPECT_EQ(map.GetTopicFlow(60)->GetCount(), 0);
    EXPECT_EQ(map.GetTopicFlow(2)->GetCount(), 42);
    EXPECT_EQ(map.GetTopicFlow(2)->GetCommPhaseNo(), 19000);
}

TEST(TopicFlowMap, FileThatCannotBeOpenedStillGivesACountingFlow) {
    CFlowDirectory dir;
    CTopicFlowMap map(dir.Path("none/").c_str());
    EXPECT_TRUE(map.CreateTopicFlow(9));
    CUserFlow* flow = map.GetTopicFlow(9);
    ASSERT_NE(flow, nullptr);
    EXPECT_FALSE(flow->IsOpen());
    EXPECT_EQ(flow->Append(nullptr, 0), 0);
}

} // namespace
