#include "flow/CacheList.h"

#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace varno_nkt;

namespace {

std::string Front(CCacheList& list) {
    int length = 1 << 20;
    char* at = list.PeekFront(&length);
    return at != nullptr ? std::string(at, length) : std::string();
}

TEST(CCacheList, RunsFillABlockAndNeverSpanTwo) {
    CCacheList list(16, 0);
    EXPECT_TRUE(list.IsEmpty());
    char* a = list.PushBack("aaaaaaaaaa", 10);
    char* b = list.PushBack("bbbbbb", 6);  // ends exactly at the block end
    char* c = list.PushBack("ccc", 3);     // no room left: a new block
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 10);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c < a || c >= a + 16);
    EXPECT_EQ(std::string(c, 3), "ccc");

    // Peeks stop at the end of the oldest block.
    EXPECT_EQ(Front(list), "aaaaaaaaaabbbbbb");
    EXPECT_EQ(list.PopFront(10), 10);
    EXPECT_EQ(Front(list), "bbbbbb");
    EXPECT_EQ(list.PopFront(100), 6);  // clipped to the block
    EXPECT_EQ(Front(list), "ccc");
    EXPECT_EQ(list.PopFront(3), 3);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.PopFront(1), 0);
}

TEST(CCacheList, EmptiedBlocksAreReused) {
    CCacheList list(8, 0);
    char* first = list.PushBack("12345678", 8);
    char* second = list.PushBack("abcdefgh", 8);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    list.PopFront(8);
    // The first block went to the spare list and comes back for the next run.
    EXPECT_EQ(list.PushBack("ABCDEFGH", 8), first);
    // A block that is in use and empty restarts at its beginning.
    CCacheList single(8, 0);
    char* start = single.PushBack("12345", 5);
    single.PopFront(5);
    EXPECT_EQ(single.PushBack("abcdef", 6), start);
}

TEST(CCacheList, ARunLargerThanABlockIsRefusedAndHidesNothing) {
    korv_test::CReportCapture capture;
    CCacheList list(16, 2);
    EXPECT_NE(list.PushBack("0123456789abcdef", 16), nullptr);  // exactly a block
    list.PopFront(16);
    std::string big(17, 'x');
    EXPECT_EQ(list.PushBack(big.data(), 17), nullptr);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "nkt_frame 3 CacheList:PushBack, Data lost as it is too big, "
                                "dataLen[17], bufferLen[16]!!!");
    // What comes after the refused run is at the front, not behind an empty block.
    ASSERT_NE(list.PushBack("after", 5), nullptr);
    EXPECT_FALSE(list.IsEmpty());
    EXPECT_EQ(Front(list), "after");
    EXPECT_EQ(list.PopFront(5), 5);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CCacheList, ClearKeepsTheListUsable) {
    CCacheList list(8, 1);
    for (int i = 0; i < 5; ++i) {
        list.PushBack("abcdefg", 7);
    }
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    ASSERT_NE(list.PushBack("xyz", 3), nullptr);
    EXPECT_EQ(Front(list), "xyz");
}

TEST(CCacheList, BadArgumentsAreRefused) {
    CCacheList list(8, 0);
    EXPECT_EQ(list.PushBack("a", -1), nullptr);
    EXPECT_EQ(list.PushBack(nullptr, 3), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.PopFront(-5), 0);
}

} // namespace
