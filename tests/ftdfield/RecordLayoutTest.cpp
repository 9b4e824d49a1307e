#include "KorvFtdcRecords.h"

#include <gtest/gtest.h>

// The wire size each record declares equals the sum of its members' sizes.
#define KORV_TEXT(name, size) +(size)
#define KORV_CHAR(name) +1
#define KORV_INT(name) +4
#define KORV_DOUBLE(name) +8
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    static_assert((0 __VA_ARGS__) == (wireSize), #recordName " wire size");
#include "KorvFtdcRecords.def"
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

TEST(RecordLayout, DefaultConstructorClearsEveryMember) {
    alignas(CFTDKorvRspUserLoginField) unsigned char raw[sizeof(CFTDKorvRspUserLoginField)];
    std::memset(raw, 0xAB, sizeof raw);
    auto* r = new (raw) CFTDKorvRspUserLoginField();
    for (unsigned char b : raw) {
        ASSERT_EQ(b, 0);
    }
    r->~CFTDKorvRspUserLoginField();
}
