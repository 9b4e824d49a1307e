// A record's description against what its definition list says it must hold.
#pragma once

#include "flow/FieldDescribe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace record_test {

// Members are listed in order; no wire offset is given here, because CheckDescription derives it
// from the sizes of the members before.
struct TMemberRow {
    unsigned type;
    size_t offset;
    const char* name;
    unsigned size;
};

// What one record's description must hold.
struct TDescriptionRow {
    const varno_nkt::CFieldDescribe* describe;
    const char* name;
    unsigned fieldId;
    const char* description;
    unsigned wireSize;
    size_t recordSize;
    std::vector<TMemberRow> members;
};

// The member count is asserted before the loop, so a mismatched count stops the check instead of
// indexing past the description; each member's stream offset must equal the sum of the earlier
// sizes, e.g. sizes 4 then 81 give stream offsets 0 and 4, so members sit on the wire with no
// gaps.
inline void CheckDescription(const TDescriptionRow& row) {
    SCOPED_TRACE(row.name);
    const varno_nkt::CFieldDescribe& d = *row.describe;
    EXPECT_EQ(d.GetFieldID(), row.fieldId);
    EXPECT_STREQ(d.GetClassName(), row.name);
    EXPECT_STREQ(d.GetDescription(), row.description);
    EXPECT_EQ(d.GetStructSize(), row.recordSize);
    EXPECT_EQ(d.GetStreamSize(), row.wireSize);
    ASSERT_EQ(d.GetMemberCount(), static_cast<int>(row.members.size()));
    unsigned streamOffset = 0;
    for (size_t i = 0; i < row.members.size(); i++) {
        const varno_nkt::TMemberDesc& m = d.GetMember(static_cast<int>(i));
        const TMemberRow& want = row.members[i];
        EXPECT_STREQ(m.szName, want.name);
        EXPECT_EQ(m.nType, want.type) << want.name;
        EXPECT_EQ(m.nStructOffset, want.offset) << want.name;
        EXPECT_EQ(m.nSize, want.size) << want.name;
        EXPECT_EQ(m.nStreamOffset, streamOffset) << want.name;
        streamOffset += want.size;
    }
}

} // namespace record_test
