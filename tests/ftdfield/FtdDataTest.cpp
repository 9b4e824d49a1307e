/*
 * Checks every FTD record description and the global FieldID registry against the definition list,
 * which DescriptionRows.inc expands into kRecords. Tests compare each description's metadata with
 * its row, confirm the registry held each FieldID exactly once already at init priority 175, and
 * encode sample records to the big-endian bytes fixed by hand. A round trip decodes a patterned
 * wire buffer and re-encodes it for every record, and each double member is checked alone. Two
 * tests run in a child process: registering a taken FieldID must print its line and stop with exit
 * code 3, while a new FieldID enters silently.
 */
#include "DescriptionCheck.h"
#include "RecordMembers.h"
#include "ftdfield/FtdData.h"

#include "event/EventMonitor.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace varno_nkt;
using record_test::CheckDescription;

namespace {

using record_test::Bytes;

// Takes the description from the record's type, so each test passes only the record.
template <class T>
Bytes Encode(const T& record) {
    return record_test::Encode(FtdDescribe<T>(), &record);
}

// How many FTD descriptions were registered by the time this runs: after the dictionary (150),
// before the framework's load-time statics (200).
struct CLoadProbe {
    // The initializer runs while g_loadProbe is constructed, so the count is frozen at that
    // moment; RegistryHoldsEachRecordOnce... compares it with the number of rows.
    int registered = GetFtdFieldRegistry()->GetCount();
};
__attribute__((init_priority(175))) CLoadProbe g_loadProbe;

// One row per record of the definition list, with what its description must hold.
typedef record_test::TDescriptionRow TRecordRow;

// The KORV_ROW macros tell DescriptionRows.inc how to turn each record of KorvFtdcRecords.def into
// a TRecordRow.
const std::vector<TRecordRow> kRecords = {
#define KORV_RECORD_LIST "KorvFtdcRecords.def"
#define KORV_ROW_TYPE(recordName) recordName
#define KORV_ROW_DESCRIBE FtdDescribe
#define KORV_ROW(TRecord, description) description
#include "DescriptionRows.inc"
};

TEST(FtdData, EveryDescriptionMatchesItsDefinition) {
    for (const TRecordRow& row : kRecords) {
        CheckDescription(row);
    }
}

// Equal counts plus Find returning each row's own description pointer leave no room for extra,
// missing or substituted entries.
TEST(FtdData, RegistryHoldsEachRecordOnceAndWasFullBeforeTheFramework) {
    CFieldDescribeMap* registry = GetFtdFieldRegistry();
    EXPECT_EQ(registry->GetCount(), static_cast<int>(kRecords.size()));
    EXPECT_EQ(g_loadProbe.registered, static_cast<int>(kRecords.size()));
    for (const TRecordRow& row : kRecords) {
        EXPECT_EQ(registry->Find(row.fieldId), row.describe) << row.name;
    }
}

// Walks the registry itself rather than trusting its count: every entry is one of the records,
// under its own FieldID and in that FieldID's bucket, and no FieldID is met twice.
TEST(FtdData, RegistryWalkMeetsEveryFieldIdOnce) {
    CFieldDescribeMap* registry = GetFtdFieldRegistry();
    // The bucket count is pinned as well, so a change to the map's size shows up here.
    EXPECT_EQ(registry->GetBucketCount(), 53u);
    std::map<unsigned long, int> seen;
    // ASSERT_NE inside the lambda returns only from that call, so a null entry skips its own
    // checks while the walk goes on.
    registry->ForEach([&](unsigned long fieldId, CFieldDescribe* d) {
        seen[fieldId]++;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetFieldID(), fieldId);
        EXPECT_EQ(registry->Find(fieldId), d);
    });
    EXPECT_EQ(seen.size(), kRecords.size());
    for (const TRecordRow& row : kRecords) {
        EXPECT_EQ(seen[row.fieldId], 1) << row.name;
    }
}

// ErrorID takes bytes 0 to 3 and ErrorMsg the 81 bytes after it, 85 in all; the 'Q' at text index
// 50 lands at wire offset 54, so the encoder copies the whole array rather than stopping at the
// terminator.
TEST(FtdData, RspInfoEncodesIdThenTheWholeTextArray) {
    CFTDKorvRspInfoField info;
    info.ErrorID = 1;
    strcpy(info.ErrorMsg, "abc");
    info.ErrorMsg[50] = 'Q';  // behind the terminator, still sent as it is
    Bytes expected = {0x00, 0x00, 0x00, 0x01, 'a', 'b', 'c', 0x00};
    expected.resize(85, 0x00);
    expected[4 + 50] = 'Q';
    EXPECT_EQ(Encode(info), expected);
}

// SequenceNo -1 goes out as FF FF FF FF, its two's-complement bits in big-endian order.
TEST(FtdData, DisseminationEncodesBothIntegersBigEndian) {
    CFTDKorvDisseminationField d;
    d.SequenceSeries = 4;
    d.SequenceNo = -1;
    EXPECT_EQ(Encode(d), (Bytes{0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The 13 bytes from 432 are TradingDay's 9 bytes followed at once by the 4 bytes of DataCenterID,
// 432 + 13 = 445, with no padding between.
TEST(FtdData, LoginRequestPacksDataCenterIdDirectlyBehindTradingDay) {
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "u1");
    strcpy(login.TradingDay, "20240102");
    login.DataCenterID = 0x01020304;
    Bytes wire = Encode(login);
    ASSERT_EQ(wire.size(), 445u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 3), (Bytes{'u', '1', 0x00}));
    EXPECT_EQ(Bytes(wire.begin() + 432, wire.end()),
              (Bytes{'2', '0', '2', '4', '0', '1', '0', '2', 0x00, 0x01, 0x02, 0x03, 0x04}));
}

TEST(FtdData, DecodeThenEncodeGivesTheSameBytesForEveryRecord) {
    for (const TRecordRow& row : kRecords) {
        SCOPED_TRACE(row.name);
        const CFieldDescribe& d = *row.describe;
        // A pattern everywhere, with every text ended in its last byte as a sender would.
        Bytes wire(d.GetStreamSize());
        // Each byte is i*37+11 truncated, e.g. index 7 gives 270, stored as 14, so neighbouring
        // members hold different values.
        for (size_t i = 0; i < wire.size(); i++) {
            wire[i] = static_cast<unsigned char>(i * 37 + 11);
        }
        for (int i = 0; i < d.GetMemberCount(); i++) {
            const TMemberDesc& m = d.GetMember(i);
            // Single-byte FT_BYTE members are plain characters and keep the pattern.
            if (m.nType == FT_BYTE && m.nSize > 1) {
                wire[m.nStreamOffset + m.nSize - 1] = 0;
            }
        }
        // A vector of doubles gives a buffer aligned for double members and at least one double
        // longer than the record, e.g. recordSize 445 gives 56 doubles, 448 bytes.
        std::vector<double> record(row.recordSize / sizeof(double) + 1);
        d.StreamToStruct(record.data(), reinterpret_cast<const char*>(wire.data()), false);
        Bytes again(wire.size());
        d.StructToStream(record.data(), reinterpret_cast<char*>(again.data()), false);
        // Every byte must survive, including text bytes after a zero the pattern happens to
        // produce.
        EXPECT_EQ(again, wire);
    }
}

TEST(FtdData, EveryDoubleMemberSendsOneAsIeeeBigEndian) {
    const Bytes one = {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (const TRecordRow& row : kRecords) {
        const CFieldDescribe& d = *row.describe;
        for (int i = 0; i < d.GetMemberCount(); i++) {
            const TMemberDesc& m = d.GetMember(i);
            if (m.nType != FT_REAL8) {
                continue;
            }
            // The vector starts zeroed, so only the member under test carries a value.
            std::vector<double> record(row.recordSize / sizeof(double) + 1);
            double value = 1.0;
            // The value is placed through the description's struct offset, so a wrong offset there
            // shows as a wrong wire slice.
            memcpy(reinterpret_cast<char*>(record.data()) + m.nStructOffset, &value, 8);
            Bytes wire(d.GetStreamSize());
            d.StructToStream(record.data(), reinterpret_cast<char*>(wire.data()), false);
            EXPECT_EQ(Bytes(wire.begin() + m.nStreamOffset, wire.begin() + m.nStreamOffset + 8), one)
                << row.name << "." << m.szName;
        }
    }
}

// Prints every monitor report, so that the child's output shows what the stop reported.
struct CPrintingSink : CMonitorSink {
    // The "report" prefix tells the sink's output apart from lines printed directly; the duplicate
    // test expects its text right after the register line.
    void Write(const char*, int, const char* text, bool) override { printf("report%s", text); }
};

// Describe callback for the hand-made descriptions below; it adds nothing.
void DescribeNothing() {}

// FieldID 0x3000 is already held by a listed record, so this registration is a duplicate; the
// child must exit with code 3 before "not stopped" is printed.
TEST(FtdData, SecondRegistrationOfAFieldIdPrintsItsLineAndStops) {
    auto r = korv_test::RunInChild([] {
        static CPrintingSink sink;
        MonitorSettings() = {&sink, LOG_DEBUG, true};
        // Static so the description outlives the call, as the registry keeps its address.
        static CFieldDescribe again(0x3000, 1, "CAgain", "", DescribeNothing);
        RegisterFtdField(&again);
        printf("not stopped\n");
    });
    EXPECT_EQ(r.exitCode, 3);
    const std::string line = "INFO: REGISTER_FIELD, type [ftd], duplicate FieldID [0x00003000]\n";
    ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
    const std::string report = r.out.substr(line.size());
    EXPECT_EQ(report.rfind("reportEmergencyExit :INFO: duplicate FieldID in REGISTER_FIELD in line ",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find(" of file source/ftdfield/FtdData.cpp\n"), std::string::npos) << report;
    EXPECT_EQ(r.out.find("not stopped"), std::string::npos);
}

// 0x7FFF belongs to no listed record; the output must be exactly "1\n", so the registration writes
// nothing.
TEST(FtdData, NewFieldIdIsEnteredWithoutAWord) {
    auto r = korv_test::RunInChild([] {
        static CFieldDescribe fresh(0x7FFF, 1, "CFresh", "", DescribeNothing);
        RegisterFtdField(&fresh);
        printf("%d\n", GetFtdFieldRegistry()->Find(0x7FFF) == &fresh ? 1 : 0);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "1\n");
}

} // namespace
