// The catalogue's definition list against a table written out by hand: FieldID, member count and
// wire size of every record, in ascending FieldID.
#include "ftdfield/XtpRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct TRecordRow {
    std::string name;
    unsigned fieldId;
    int memberCount;
    int wireSize;
    bool operator==(const TRecordRow& o) const {
        return name == o.name && fieldId == o.fieldId && memberCount == o.memberCount &&
               wireSize == o.wireSize;
    }
};

std::ostream& operator<<(std::ostream& os, const TRecordRow& r) {
    return os << r.name << " 0x" << std::hex << r.fieldId << std::dec << " members "
              << r.memberCount << " wire " << r.wireSize;
}

const std::vector<TRecordRow> kExpected = {
#include "XtpRecordTableTrade.inc"
#include "XtpRecordTableQuery.inc"
#include "XtpRecordTableKernel.inc"
#include "XtpRecordTableWriteOut.inc"
#include "XtpRecordTableRisk.inc"
#include "XtpRecordTableSupervise.inc"
};

#define KORV_TEXT(name, size) +1
#define KORV_CHAR(name) +1
#define KORV_INT(name) +1
#define KORV_DOUBLE(name) +1
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    {#recordName, fieldId, (0 __VA_ARGS__), wireSize},
const std::vector<TRecordRow> kDefined = {
#include "ftdfield/XtpRecords.def"
};
#undef KORV_RECORD
#undef KORV_TEXT
#undef KORV_CHAR
#undef KORV_INT
#undef KORV_DOUBLE

TEST(XtpRecordTable, DefinitionListMatchesTheHandWrittenTable) {
    ASSERT_EQ(kExpected.size(), 260u);
    ASSERT_EQ(kDefined.size(), kExpected.size());
    for (size_t i = 0; i < kDefined.size(); ++i) {
        EXPECT_EQ(kDefined[i], kExpected[i]) << "row " << i;
    }
}

// 3609 members in all, the largest record 54 of them, inside the 80 slots of a description.
TEST(XtpRecordTable, MemberTotals) {
    int total = 0;
    int largest = 0;
    for (const TRecordRow& r : kDefined) {
        total += r.memberCount;
        largest = std::max(largest, r.memberCount);
    }
    EXPECT_EQ(total, 3609);
    EXPECT_EQ(largest, 54);
}

} // namespace
