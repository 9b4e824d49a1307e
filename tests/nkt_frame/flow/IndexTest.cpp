/*
 * Tests CIndex, which keeps untyped record pointers sorted by a compare callback. AddObject places
 * equal records after earlier ones, SearchFirstEqual and LowerBound find by key, and RemoveObject
 * removes only the exact pointer given.
 */
#include "flow/Index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

// Topic then code form the sort key; tag only identifies the record in checks.
struct TRecord {
    int topic;
    char code[8];
    int tag;
};

int CompareRecords(const void* a, const void* b) {
    const TRecord* x = static_cast<const TRecord*>(a);
    const TRecord* y = static_cast<const TRecord*>(b);
    if (x->topic != y->topic) {
        return x->topic < y->topic ? -1 : 1;
    }
    // The bound is the array's 8 bytes, so a code that fills it without a terminator is still
    // compared within it.
    return strncmp(x->code, y->code, sizeof x->code);
}

std::vector<int> Tags(const CIndex& index) {
    std::vector<int> out;
    for (int i = 0; i < index.GetCount(); ++i) {
        out.push_back(static_cast<TRecord*>(index.GetAt(i))->tag);
    }
    return out;
}

TEST(CIndex, KeepsRecordsInCompareOrder) {
    TRecord records[] = {{2, "600000", 0}, {1, "600519", 1}, {1, "000001", 2},
                         {3, "000001", 3}, {1, "600519", 4}, {2, "000002", 5}};
    // Sorted: topic 1 as 000001 (tag 2), 600519 (tags 1, 4); topic 2 as 000002 (5), 600000 (0);
    // topic 3 (3).
    CIndex index(CompareRecords);
    EXPECT_EQ(index.GetCount(), 0);
    for (auto& r : records) {
        index.AddObject(&r);
    }
    // Equal records stay in the order they came.
    EXPECT_EQ(Tags(index), (std::vector<int>{2, 1, 4, 5, 0, 3}));
    EXPECT_EQ(index.GetAt(-1), nullptr);
    EXPECT_EQ(index.GetAt(6), nullptr);
}

TEST(CIndex, SearchAndRemove) {
    TRecord records[] = {{1, "a", 0}, {1, "b", 1}, {1, "b", 2}, {2, "a", 3}};
    CIndex index(CompareRecords);
    for (auto& r : records) {
        index.AddObject(&r);
    }
    TRecord key = {1, "b", -1};
    EXPECT_EQ(index.SearchFirstEqual(&key), &records[1]);
    TRecord missing = {1, "c", -1};
    EXPECT_EQ(index.SearchFirstEqual(&missing), nullptr);
    // Keys sort as a, b, b, then topic 2, so the first place not below {1, c} is 3.
    EXPECT_EQ(index.LowerBound(&missing), 3);

    // Removal takes the very record, not the first equal one.
    EXPECT_TRUE(index.RemoveObject(&records[2]));
    EXPECT_EQ(Tags(index), (std::vector<int>{0, 1, 3}));
    EXPECT_FALSE(index.RemoveObject(&records[2]));
    TRecord lookalike = records[1];
    // An equal copy at another address is not the stored record, so it is not removed.
    EXPECT_FALSE(index.RemoveObject(&lookalike));

    index.Clear();
    EXPECT_EQ(index.GetCount(), 0);
    EXPECT_EQ(index.SearchFirstEqual(&key), nullptr);
}

} // namespace
