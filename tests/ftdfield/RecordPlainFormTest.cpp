// The record header an application reads is generated from the record lists; the structs the
// lists expand into must be the same types, member for member.
#include "KorvFtdcRecords.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace listed {
#define KORV_RECORD_LIST "KorvFtdcRecords.def"
#include "KorvFtdcRecordsStructs.h"
} // namespace listed

namespace {

template <class Plain, class Listed>
void ExpectSameRecord(const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sizeof(Plain), sizeof(Listed));
    EXPECT_EQ(alignof(Plain), alignof(Listed));
    EXPECT_TRUE(std::is_standard_layout<Plain>::value);
    // Constructed all zero, as the listed form is.
    alignas(Plain) unsigned char raw[sizeof(Plain)];
    std::memset(raw, 0xA5, sizeof raw);
    Plain* p = new (raw) Plain();
    for (unsigned char b : raw) {
        ASSERT_EQ(b, 0);
    }
    p->~Plain();
}

// Checked by the compiler: a member that differs in place, size or type stops the build.
#define KORV_MEMBER(name)                                                                          \
    static_assert(offsetof(Plain, name) == offsetof(Listed, name) &&                               \
                      sizeof(Plain::name) == sizeof(Listed::name) &&                               \
                      std::is_same<decltype(Plain::name), decltype(Listed::name)>::value,          \
                  #name " differs between the generated and the listed record");
#define KORV_TEXT(name, size) KORV_MEMBER(name)
#define KORV_CHAR(name) KORV_MEMBER(name)
#define KORV_INT(name) KORV_MEMBER(name)
#define KORV_DOUBLE(name) KORV_MEMBER(name)
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    {                                                                                              \
        using Plain = ::recordName;                                                                \
        using Listed = listed::recordName;                                                         \
        __VA_ARGS__                                                                                \
        ExpectSameRecord<Plain, Listed>(#recordName);                                              \
        ++records;                                                                                 \
    }

TEST(RecordPlainForm, EveryGeneratedStructIsTheListedRecord) {
    int records = 0;
#include "KorvFtdcRecords.def"
    EXPECT_GT(records, 90);
}

#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE
#undef KORV_MEMBER

} // namespace
