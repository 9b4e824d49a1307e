#include "flow/CacheList.h"

#include "support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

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
    CCacheList list(8, 1);
    char* first = list.PushBack("12345678", 8);
    char* second = list.PushBack("abcdefgh", 8);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    list.PopFront(8);
    // The first block was kept and comes back for the next run.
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

// Resident pages of [begin, end), counted from the first page that starts inside the range.
int ResidentPages(const char* begin, const char* end) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (to <= from) {
        return 0;
    }
    std::vector<unsigned char> resident((to - from) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) {
        return -1;
    }
    int n = 0;
    for (unsigned char r : resident) {
        n += r & 1;
    }
    return n;
}

// A session's send cache and dialog flows come and go with every connection: blocks of a new
// list, in use or spare, must not come in resident because an earlier list wrote and freed them.
TEST(CCacheList, BlocksOfANewListAreCommittedOnlyAsWritten) {
    const int kBlock = 262144;
    const int kSpares = 100;
    const std::string full(kBlock, 'x');
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        CCacheList list(kBlock, kSpares);
        char* head = list.PushBack("h", 1);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(ResidentPages(head + 1, head + kBlock), 0);
        ASSERT_NE(list.PushBack(full.data(), kBlock - 1), nullptr);
        char* spare = list.PushBack("s", 1);
        ASSERT_NE(spare, nullptr);
        EXPECT_EQ(spare[0], 's');
        EXPECT_EQ(ResidentPages(spare + 1, spare + kBlock), 0);
        // Leave every block written for the next round.
        for (int i = 0; i < kSpares + 2; ++i) {
            ASSERT_NE(list.PushBack(full.data(), kBlock), nullptr);
        }
    }
}

// A burst fills many blocks; once it has been sent, the list keeps only its spares and the block
// in use, so that what it holds follows what it has to send.
TEST(CCacheList, BlocksBeyondTheSparesAreGivenBackWhenEmptied) {
    const int kBlock = 262144;
    const int kBlocks = 6;
    const std::string full(kBlock, 'x');
    CCacheList list(kBlock, 1);
    std::vector<char*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(list.PushBack(full.data(), kBlock));
        ASSERT_NE(blocks.back(), nullptr);
    }
    while (!list.IsEmpty()) {
        list.PopFront(kBlock);
    }
    int mapped = 0;
    for (char* block : blocks) {
        mapped += ResidentPages(block, block + kBlock) >= 0 ? 1 : 0;
    }
    EXPECT_EQ(mapped, 2);
    // What is kept still serves.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(list.PushBack(full.data(), kBlock), nullptr);
    }
    EXPECT_EQ(Front(list), full);
}

} // namespace
