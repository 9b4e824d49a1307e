// The catalogue's definition list against a table written out by hand: FieldID, member count and
// wire size of every record, in ascending FieldID.
#include "ftdfield/XtpRecords.h"

#include "RecordTableRow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using record_test::TRecordRow;

const std::vector<TRecordRow> kExpected = {
#include "XtpRecordTableTrade.inc"
#include "XtpRecordTableQuery.inc"
#include "XtpRecordTableKernel.inc"
#include "XtpRecordTableWriteOut.inc"
#include "XtpRecordTableRisk.inc"
#include "XtpRecordTableSupervise.inc"
};

const std::vector<TRecordRow> kDefined = {
#define KORV_RECORD_LIST "ftdfield/XtpRecords.def"
#include "RecordTableRows.inc"
};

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
