// The compiled codec of every record against the member table it replaces: the same wire bytes
// from the same record, and the same record bytes (gaps included) from the same wire form, also
// around the length where the table takes over again.
#include "ftdfield/FtdData.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

typedef std::vector<char> Bytes;

// The same members in a description of its own, which has no codec.
std::unique_ptr<CFieldDescribe> TableOnlyCopy(const CFieldDescribe& d) {
    std::unique_ptr<CFieldDescribe> copy(new CFieldDescribe(
        d.GetFieldID(), d.GetStructSize(), d.GetClassName(), d.GetDescription(), nullptr));
    for (int i = 0; i < d.GetMemberCount(); i++) {
        const TMemberDesc& m = d.GetMember(i);
        copy->SetupMember(m.nType, m.nStructOffset, m.szName, m.nSize);
    }
    return copy;
}

// Each char keeps only the low byte of one 32-bit draw, so any byte value can turn up.
Bytes Noise(std::mt19937& rng, size_t size) {
    Bytes bytes(size);
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// Any byte pattern, whatever it means: texts without a terminator, NaNs, bytes in the gaps.
void ExpectSameCodec(const CFieldDescribe& compiled, std::mt19937& rng) {
    SCOPED_TRACE(compiled.GetClassName());
    ASSERT_TRUE(compiled.HasEncoder());
    ASSERT_TRUE(compiled.HasDecoder());
    std::unique_ptr<CFieldDescribe> table = TableOnlyCopy(compiled);
    ASSERT_FALSE(table->HasEncoder());
    ASSERT_FALSE(table->HasDecoder());
    ASSERT_EQ(table->GetStreamSize(), compiled.GetStreamSize());
    const size_t recordSize = compiled.GetStructSize();
    const size_t streamSize = compiled.GetStreamSize();
    // Every output buffer is this many bytes longer than needed and starts with one fixed byte. A
    // write past the end by one side but not the other shows up as a mismatch in the tail.
    const size_t slack = 8;

    for (int round = 0; round < 3; round++) {
        Bytes record = Noise(rng, recordSize);
        Bytes byCodec(streamSize + slack, '\x5A');
        Bytes byTable = byCodec;
        compiled.StructToStream(record.data(), byCodec.data(), false);
        table->StructToStream(record.data(), byTable.data(), false);
        EXPECT_EQ(byCodec, byTable) << "encode, round " << round;

        const Bytes wire = Noise(rng, streamSize + slack);
        // Lengths below, at and above a full stream. For a 100-byte stream they are 0, 1, 99, 100
        // and 108.
        const int available[] = {0, 1, static_cast<int>(streamSize) - 1,
                                 static_cast<int>(streamSize),
                                 static_cast<int>(streamSize + slack)};
        for (int have : available) {
            // Fresh noise for each length, copied into both targets, so bytes a decoder leaves
            // alone (gaps, members past the available length) must also be left alike.
            const Bytes before = Noise(rng, recordSize);
            Bytes intoCodec = before;
            Bytes intoTable = before;
            compiled.StreamToStruct(intoCodec.data(), wire.data(), have, false);
            table->StreamToStruct(intoTable.data(), wire.data(), have, false);
            EXPECT_EQ(intoCodec, intoTable) << "decode of " << have << " bytes, round " << round;
        }
        Bytes intoCodec(recordSize, '\x33');
        Bytes intoTable = intoCodec;
        // This overload takes no length and decodes a whole stream.
        compiled.StreamToStruct(intoCodec.data(), wire.data(), false);
        table->StreamToStruct(intoTable.data(), wire.data(), false);
        EXPECT_EQ(intoCodec, intoTable) << "whole decode, round " << round;

        // The raw form never goes through the codec.
        Bytes rawCodec(recordSize + slack, '\x11');
        Bytes rawTable = rawCodec;
        compiled.StructToStream(record.data(), rawCodec.data(), true);
        table->StructToStream(record.data(), rawTable.data(), true);
        EXPECT_EQ(rawCodec, rawTable);
        EXPECT_EQ(memcmp(rawCodec.data(), record.data(), recordSize), 0);
    }
}

// Each entry of the definition list becomes one ExpectSameCodec call. All of them share one
// generator, so each record gets different noise.
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    ExpectSameCodec(FtdDescribe<recordName>(), rng);
TEST(RecordCodec, EveryCompiledCodecGivesWhatTheMemberTableGives) {
    // A fixed seed gives the same byte patterns on every run, so a failure can be reproduced.
    std::mt19937 rng(20240611);
#include "KorvFtdcRecords.def"
}
#undef KORV_RECORD

TEST(RecordCodec, AMemberAddedLaterDropsTheCodec) {
    const CFieldDescribe& order = FtdDescribe<CFTDKorvReqOrderInsertField>();
    struct TWider {
        CFTDKorvReqOrderInsertField order;
        int Extra;
    };
    std::unique_ptr<CFieldDescribe> wider(
        new CFieldDescribe(order.GetFieldID(), sizeof(TWider), "TWider", "", nullptr));
    for (int i = 0; i < order.GetMemberCount(); i++) {
        const TMemberDesc& m = order.GetMember(i);
        wider->SetupMember(m.nType, m.nStructOffset, m.szName, m.nSize);
    }
    wider->SetCodec([](const void*, char* stream) { memset(stream, 0x7E, 86); },
                    [](void* record, const char*) {
                        memset(record, 0x7E, sizeof(CFTDKorvReqOrderInsertField));
                    });
    // Adding a member after SetCodec must drop both the encoder and the decoder.
    wider->SetupMember(FT_DWORD, offsetof(TWider, Extra), "Extra", 4);
    EXPECT_FALSE(wider->HasEncoder());
    EXPECT_FALSE(wider->HasDecoder());

    // TWider's implicit constructor runs the order record's constructor, which zeroes it. Only
    // Extra is set.
    TWider r;
    r.Extra = 0x01020304;
    Bytes wire(wider->GetStreamSize());
    wider->StructToStream(&r, wire.data(), false);
    // Extra is the last member on the wire and is written most significant byte first: 0x01020304
    // becomes 01 02 03 04.
    EXPECT_EQ(std::string(wire.end() - 4, wire.end()), std::string("\x01\x02\x03\x04", 4));
    // A zero here, not the codec's pattern, shows the member table wrote the zeroed order part.
    EXPECT_EQ(wire[0], 0);
}

} // namespace
