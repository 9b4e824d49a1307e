// Every record of the definition list, filled with a distinct value per member: encoded bytes at
// the offsets that the member sizes give, decoded back member by member, and its dump line.
#include "RecordMembers.h"
#include "ftdfield/FtdData.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace varno_nkt;
using namespace record_test;

namespace {

#define KORV_RECORD_LIST "KorvFtdcRecords.def"
#define KORV_VISIT_TYPE(recordName) recordName
#include "RecordVisit.inc"

// The dump line written from the member list alone.
std::string ExpectedDump(const char* className, const std::vector<TMember>& members) {
    // Gives "[Class," then name and value pairs joined by commas, then "]". An int A of 5 followed
    // by a text B of "x" gives "[C,A,5,B,x]". A double 1.5 that is not the last member gives
    // "D,1.500000,,", because its format adds its own comma.
    std::string line = std::string("[") + className + ",";
    char value[64];
    for (size_t i = 0; i < members.size(); i++) {
        const TMember& m = members[i];
        line += std::string(m.name) + ",";
        switch (m.kind) {
        case kText:
            // A text stops at its first zero byte, or at its full size if it has none.
            line += std::string(m.at, strnlen(m.at, m.size));
            break;
        case kChar:
            if (*m.at >= 0x20 && *m.at < 0x7f) {
                line += *m.at;
            }
            break;
        case kInt:
            // Integers print as unsigned, so -1 gives 4294967295.
            line += std::to_string(static_cast<uint32_t>(GetInt(m)));
            break;
        case kDouble:
            // DBL_MAX stands for no value and prints nothing.
            if (GetDouble(m) != DBL_MAX) {
                snprintf(value, sizeof value, "%f,", GetDouble(m));
                line += value;
            }
            break;
        }
        if (i + 1 < members.size()) {
            line += ",";
        }
    }
    return line + "]";
}


template <class T>
void CheckWire(const char* className, unsigned wireSize) {
    // in gets the filled values, while out stays as its constructor left it until the round trip
    // decodes into it.
    T in;
    const std::vector<TMember> members = MembersOf(in);
    Fill(members);
    T out;
    CheckRoundTrip(FtdDescribe<T>(), className, wireSize, &in, members, &out, MembersOf(out));
}

template <class T>
void CheckDump(const char* className, unsigned) {
    const CFieldDescribe& d = FtdDescribe<T>();
    T record;
    const std::vector<TMember> members = MembersOf(record);
    Fill(members);
    const std::string line = Dump(d, &record);
    EXPECT_EQ(line, ExpectedDump(className, members));
    // The dump must be a single line.
    EXPECT_EQ(line.find('\n'), std::string::npos);

    // Every name in order, each directly followed by its comma.
    size_t at = 0;
    for (const TMember& m : members) {
        // The search starts where the previous name ended, so names must appear in list order.
        // Moving to the trailing comma lets that comma start the next match.
        at = line.find("," + std::string(m.name) + ",", at);
        ASSERT_NE(at, std::string::npos) << className << "." << m.name << " in " << line;
        at += strlen(m.name) + 1;
    }

    // No value at all: doubles at the largest double and characters at zero print nothing.
    bool empty = false;
    // Only doubles and chars are blanked; texts and ints keep their filled values. The second dump
    // is compared only if some member was blanked.
    for (const TMember& m : members) {
        if (m.kind == kDouble) {
            const double none = DBL_MAX;
            memcpy(m.at, &none, 8);
            empty = true;
        } else if (m.kind == kChar) {
            *m.at = 0;
            empty = true;
        }
    }
    if (empty) {
        EXPECT_EQ(Dump(d, &record), ExpectedDump(className, members));
    }
}

// Holds one instantiation of each check per record, so one plain loop can run every type.
struct TRecordCase {
    const char* name;
    unsigned wireSize;
    void (*checkWire)(const char*, unsigned);
    void (*checkDump)(const char*, unsigned);
};

// Each definition-list entry becomes one row, in list order.
#define KORV_RECORD(recordName, fieldId, description, wireSize, ...)                              \
    {#recordName, wireSize, &CheckWire<recordName>, &CheckDump<recordName>},
const TRecordCase kCases[] = {
#include "KorvFtdcRecords.def"
};
#undef KORV_RECORD

TEST(RecordWire, EveryMemberLandsAtItsOffsetAndComesBack) {
    // The record count is pinned, so adding or removing a list entry fails here.
    ASSERT_EQ(sizeof kCases / sizeof kCases[0], 91u);
    for (const TRecordCase& c : kCases) {
        SCOPED_TRACE(c.name);
        c.checkWire(c.name, c.wireSize);
    }
}

TEST(RecordWire, EveryDumpLineListsEachMemberWithItsValue) {
    for (const TRecordCase& c : kCases) {
        SCOPED_TRACE(c.name);
        c.checkDump(c.name, c.wireSize);
    }
}

} // namespace
