/*
 * Tests CHashMap as a bucketed map that keeps duplicate keys. Insert stacks a new entry, Find
 * returns the newest entry for a key, Erase removes that newest one, and GetCount counts every
 * entry. The tests also check keys in one bucket, reuse after Erase and Clear, and ForEach order.
 */
#include "flow/HashMap.h"

#include <gtest/gtest.h>

#include <vector>

using namespace varno_nkt;

namespace {

typedef CHashMap<unsigned long, const char*, HashInt> CTextMap;

TEST(HashMap, SecondInsertOfAKeyHidesTheFirstUntilErased) {
    CTextMap map(kHashBucketCount);
    map.Insert(5, "first");
    map.Insert(5, "second");
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_STREQ(map.Find(5), "second");
    map.Erase(5);
    EXPECT_STREQ(map.Find(5), "first");
    map.Erase(5);
    EXPECT_EQ(map.Find(5), nullptr);
    EXPECT_EQ(map.GetCount(), 0);
    // Erasing an absent key leaves the count unchanged.
    map.Erase(5);
    EXPECT_EQ(map.GetCount(), 0);
}

TEST(HashMap, KeysSharingABucketStayApart) {
    // Keys 7, 60 and 113 differ by multiples of 53, the bucket count given here.
    CTextMap map(53);
    map.Insert(7, "seven");
    map.Insert(7 + 53, "sixty");
    map.Insert(7 + 106, "one-thirteen");
    map.Erase(7 + 53);
    EXPECT_STREQ(map.Find(7), "seven");
    EXPECT_EQ(map.Find(7 + 53), nullptr);
    EXPECT_STREQ(map.Find(7 + 106), "one-thirteen");
    EXPECT_EQ(map.GetCount(), 2);
}

TEST(HashMap, ManyEntriesAndReuseAfterEraseAndClear) {
    CHashMap<unsigned short, int*, HashInt> map(53);
    std::vector<int> values(200);
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 200; i++) {
            // Keys i * 7 reach 1393, so they all fit an unsigned short and stay distinct.
            map.Insert(static_cast<unsigned short>(i * 7), &values[i]);
        }
        for (int i = 0; i < 200; i += 2) {
            map.Erase(static_cast<unsigned short>(i * 7));
        }
        EXPECT_EQ(map.GetCount(), 100);
        for (int i = 0; i < 200; i++) {
            EXPECT_EQ(map.Find(static_cast<unsigned short>(i * 7)), i % 2 ? &values[i] : nullptr);
        }
        map.Clear();
        EXPECT_EQ(map.GetCount(), 0);
        EXPECT_EQ(map.Find(7), nullptr);
    }
}

TEST(HashMap, ForEachGoesBucketByBucketNewestFirst) {
    CTextMap map(53);
    map.Insert(54, "b1-old");
    map.Insert(0, "b0");
    map.Insert(1, "b1-new");
    std::vector<unsigned long> keys;
    map.ForEach([&](unsigned long key, const char*) { keys.push_back(key); });
    // Expected order: the bucket of 0 first, then 1 before 54 in the next bucket, since 1 was
    // inserted later.
    EXPECT_EQ(keys, (std::vector<unsigned long>{0, 1, 54}));
}

} // namespace
