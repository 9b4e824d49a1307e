/*
 * Tests CFieldSet and CFieldIterator on packages of records, each made of a 4-byte big-endian
 * header (2-byte FieldID, 2-byte content size) followed by its content, starting after a field
 * offset. CFixtureSet fills a set with prepared bytes so that the iterator can walk from Begin to
 * the tail. Given a description, the iterator skips other FieldIDs and Retrieve decodes the
 * current record into a struct. GetSingleField decodes the first matching record after the field
 * offset.
 */
#include "flow/FieldSet.h"

#include "SampleRecord.h"
#include "flow/FieldDescribe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;
using flow_test::SampleDescribe;
using flow_test::TSample;

namespace {

typedef std::vector<unsigned char> Bytes;

// A field set whose content is exactly the given bytes (after fieldOffset bytes of 0xEE).
struct CFixtureSet : CFieldSet {
    CFixtureSet(const Bytes& records, int fieldOffset = 0) : CFieldSet(fieldOffset) {
        // The buffer is sized one byte beyond the prefix and the records; the calls run in this
        // order: allocate, open the body, empty it, then append the 0xEE prefix and the records.
        ConstructAllocate(static_cast<int>(records.size()) + fieldOffset + 1, 0);
        OpenBody();
        Truncate(0);
        Bytes prefix(fieldOffset, 0xEE);
        AppendData(reinterpret_cast<const char*>(prefix.data()), fieldOffset);
        AppendData(reinterpret_cast<const char*>(records.data()), static_cast<int>(records.size()));
    }
    const char* Begin() const { return Address() + GetFieldOffset(); }
};

// Record header for FieldID id and size n, then the given content.
Bytes Record(unsigned id, unsigned n, Bytes content = {}) {
    // Header bytes: FieldID high, FieldID low, size high, size low.
    content.insert(content.begin(), {static_cast<unsigned char>(id >> 8),
                                     static_cast<unsigned char>(id),
                                     static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n)});
    return content;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        for (unsigned char b : p) {
            all.push_back(b);
        }
    }
    return all;
}

// The (FieldID, first content byte) of every record an unfiltered iterator delivers.
std::vector<std::pair<unsigned, int>> Walk(const Bytes& records) {
    CFixtureSet set(records);
    CFieldIterator it(set.Begin(), set.GetTail(), false);
    std::vector<std::pair<unsigned, int>> seen;
    for (const char* p = it.GetCurrent(); p != nullptr; p = it.Next()) {
        // -1 stands for a record with no content.
        seen.emplace_back(it.GetFieldID(), it.GetSize() > 0 ? static_cast<unsigned char>(*p) : -1);
    }
    return seen;
}

// Wire form of a TSample with the given ErrorID (other members zero, text "ok").
Bytes SampleWire(unsigned char errorId) {
    // The ErrorID low byte sits at wire offset 3 and the text at 13.
    Bytes w(22, 0);
    w[3] = errorId;
    w[13] = 'o';
    w[14] = 'k';
    return w;
}

TEST(FieldSet, AddFieldNeedsTheRecordToEndStrictlyBeforeTheBufferEnd) {
    CFieldSet set(0);
    set.ConstructAllocate(20, 0);
    char* start = set.OpenBody();
    set.Truncate(0);
    // 4 + 16 = 20 would end exactly at the 20-byte buffer end, so it is refused and nothing is
    // written.
    EXPECT_EQ(set.AddField(0x3001, 16), nullptr);
    EXPECT_EQ(set.Length(), 0);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(start[i], 0);
    }
    // 4 + 15 = 19 ends before byte 20, so it is accepted; the content starts after the 4-byte
    // header.
    char* content = set.AddField(0x3001, 15);
    ASSERT_EQ(content, start + 4);
    EXPECT_EQ(set.Length(), 19);
    EXPECT_EQ(Bytes(start, start + 4), (Bytes{0x30, 0x01, 0x00, 0x0F}));
    // After 19 bytes, even an empty record needs 23, which is over 20.
    EXPECT_EQ(set.AddField(0x3002, 0), nullptr);
}

TEST(FieldSet, AddFieldWithoutBufferReturnsNull) {
    CFieldSet set(0);
    EXPECT_EQ(set.AddField(1, 0), nullptr);
}

TEST(FieldIterator, DeliversNothingFromEmptyOrStrayBytes) {
    // Fewer than four bytes cannot hold a header, so nothing is delivered.
    for (const Bytes& bytes : {Bytes{}, Bytes{0x30}, Bytes{0x30, 0x00}, Bytes{0x30, 0x00, 0x00}}) {
        EXPECT_TRUE(Walk(bytes).empty()) << bytes.size() << " bytes";
    }
    CFieldIterator none(nullptr, nullptr, false);
    EXPECT_EQ(none.GetCurrent(), nullptr);
    EXPECT_EQ(none.Next(), nullptr);
}

TEST(FieldIterator, StopsAtATruncatedRecordAndIgnoresStrayTail) {
    typedef std::vector<std::pair<unsigned, int>> Seen;
    // Two good records, then one whose size runs past the end (its bytes look like more records).
    Bytes truncated = Concat({Record(1, 1, {0xA1}), Record(2, 0),
                              Record(3, 9, {0x00, 0x04, 0x00, 0x00, 0x00, 0x05})});
    // Record 3 claims 9 content bytes but only 6 follow, so the walk stops there instead of
    // reading those bytes as further records.
    EXPECT_EQ(Walk(truncated), (Seen{{1, 0xA1}, {2, -1}}));
    Bytes stray = Concat({Record(1, 2, {0xB1, 0xB2}), Bytes{0x00, 0x07, 0x00}});
    // The three bytes after record 1 are shorter than a header and are ignored.
    EXPECT_EQ(Walk(stray), (Seen{{1, 0xB1}}));
}

TEST(FieldIterator, FilterSkipsOtherFieldIdsAndRetrieveDecodes) {
    Bytes records = Concat({Record(0x1111, 2, {1, 2}), Record(0x1234, 22, SampleWire(7)),
                            Record(0x1111, 0), Record(0x1234, 22, SampleWire(8))});
    CFixtureSet set(records, 32);
    CFieldIterator it(set.Begin(), set.GetTail(), &SampleDescribe(), false);
    std::vector<int> ids;
    while (it.GetCurrent() != nullptr) {
        TSample s;
        // Retrieve returns the description's stream size, 22, and only records with FieldID 0x1234
        // are visited.
        EXPECT_EQ(it.Retrieve(&s), 22);
        EXPECT_STREQ(s.ErrorMsg, "ok");
        ids.push_back(s.ErrorID);
        it.Next();
    }
    EXPECT_EQ(ids, (std::vector<int>{7, 8}));
    TSample untouched{};
    // Past the last record, Retrieve returns 0.
    EXPECT_EQ(it.Retrieve(&untouched), 0);
}

TEST(FieldSet, GetSingleFieldTakesTheFirstMatchAfterTheFieldOffset) {
    Bytes records = Concat({Record(0x1111, 1, {9}), Record(0x1234, 22, SampleWire(5)),
                            Record(0x1234, 22, SampleWire(6))});
    CFixtureSet set(records, 32);
    TSample s{};
    // The first 0x1234 record wins, so ErrorID is 5, not 6.
    EXPECT_EQ(set.GetSingleField(&SampleDescribe(), &s), 22);
    EXPECT_EQ(s.ErrorID, 5);

    CFixtureSet other(Record(0x1111, 1, {9}), 32);
    TSample keep{};
    keep.ErrorID = 42;
    // With no matching record, 0 is returned and the target struct keeps its values.
    EXPECT_EQ(other.GetSingleField(&SampleDescribe(), &keep), 0);
    EXPECT_EQ(keep.ErrorID, 42);

    // A package shorter than its field offset holds no records.
    CFieldSet tiny(32);
    // An 8-byte buffer is shorter than the 32-byte field offset.
    tiny.ConstructAllocate(8, 0);
    tiny.OpenBody();
    EXPECT_EQ(tiny.GetSingleField(&SampleDescribe(), &keep), 0);
    EXPECT_EQ(keep.ErrorID, 42);
}

TEST(FieldIterator, ShortRecordIsDecodedAsFarAsItGoesAndTheRestZeroed) {
    // ErrorID and Price present, Flag cut off; then a record of another kind follows.
    Bytes wire = SampleWire(3);
    wire[4] = 0x3F;
    wire[5] = static_cast<unsigned char>(0xF0);
    // Content stops at 12 bytes, which covers ErrorID (4) and Price (8, here 3F F0 followed by
    // zeros, which is 1.0).
    Bytes content(wire.begin(), wire.begin() + 12);
    CFixtureSet set(Concat({Record(0x1234, 12, content), Record(0x1111, 2, {0x00, 0x00})}));
    CFieldIterator it(set.Begin(), set.GetTail(), &SampleDescribe(), false);
    TSample s;
    memset(&s, 0xAB, sizeof s);
    // Members past the record's end are zeroed rather than left at 0xAB, and the return value is
    // still the full 22.
    EXPECT_EQ(it.Retrieve(&s), 22);
    EXPECT_EQ(s.ErrorID, 3);
    EXPECT_EQ(s.Price, 1.0);
    EXPECT_EQ(s.Flag, 0);
    EXPECT_EQ(Bytes(s.ErrorMsg, s.ErrorMsg + 9), Bytes(9, 0));
    // The following 0x1111 record is filtered out, so the walk ends.
    EXPECT_EQ(it.Next(), nullptr);
}

TEST(FieldIterator, LongerRecordDecodesTheStreamSizeAndTheNextRecordIsFound) {
    Bytes content = SampleWire(1);
    content.insert(content.end(), {0xFF, 0xFF, 0xFF});
    CFixtureSet set(Concat({Record(0x1234, 25, content), Record(0x1234, 22, SampleWire(2))}));
    CFieldIterator it(set.Begin(), set.GetTail(), &SampleDescribe(), false);
    TSample s{};
    it.Retrieve(&s);
    EXPECT_EQ(s.ErrorID, 1);
    // The first record is 25 bytes long; only 22 are decoded, but Next steps over all 25 to find
    // the second record.
    ASSERT_NE(it.Next(), nullptr);
    it.Retrieve(&s);
    EXPECT_EQ(s.ErrorID, 2);
}

} // namespace
