// The record definition list against a table written out by hand: FieldID, member count and wire
// size of every record, in declaration order.
#include "KorvFtdcRecords.h"

#include "RecordTableRow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using record_test::TRecordRow;

const std::vector<TRecordRow> kExpected = {
#include "RecordTableSession.inc"
#include "RecordTableTrade.inc"
#include "RecordTableQuery.inc"
#include "RecordTableMarketComb.inc"
#include "RecordTableSupervise.inc"
};

const std::vector<TRecordRow> kDefined = {
#define KORV_RECORD_LIST "KorvFtdcRecords.def"
#include "RecordTableRows.inc"
};

TEST(RecordTable, DefinitionListMatchesTheHandWrittenTable) {
    ASSERT_EQ(kDefined.size(), kExpected.size());
    for (size_t i = 0; i < kDefined.size(); ++i) {
        EXPECT_EQ(kDefined[i], kExpected[i]) << "row " << i;
    }
}

} // namespace
