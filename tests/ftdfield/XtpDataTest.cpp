// The internal record catalogue's descriptions and registry: each description against its
// definition, the registry's contents and load order, the description texts as GBK, the round
// trip of every record and the records that embed another one.
#include "DescriptionCheck.h"
#include "RecordMembers.h"
#include "ftdfield/FtdData.h"
#include "ftdfield/XtpData.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace varno_nkt;
using namespace record_test;

namespace {

// How many descriptions each registry held by the time this runs: after the catalogue (110),
// before the FTD dictionary (150).
struct CLoadProbe {
    int xtp = GetXtpFieldRegistry()->GetCount();
    int ftd = GetFtdFieldRegistry()->GetCount();
};
__attribute__((init_priority(115))) CLoadProbe g_loadProbe;

#define KORV_RECORD_LIST "ftdfield/XtpRecords.def"
#define KORV_VISIT_TYPE(recordName) varno_xtp::recordName
#include "RecordVisit.inc"

// One row per record of the definition list, with what its description must hold.
struct TRecordRow : TDescriptionRow {
    void (*roundTrip)(const char*, unsigned);
};

template <class T>
void RoundTrip(const char* className, unsigned wireSize) {
    T in;
    const std::vector<TMember> members = MembersOf(in);
    Fill(members);
    T out;
    CheckRoundTrip(XtpDescribe<T>(), className, wireSize, &in, members, &out, MembersOf(out));
}

const std::vector<TRecordRow> kRecords = {
#define KORV_RECORD_LIST "ftdfield/XtpRecords.def"
#define KORV_ROW_TYPE(recordName) varno_xtp::recordName
#define KORV_ROW_DESCRIBE XtpDescribe
#define KORV_ROW(TRecord, description)                                                             \
    TRecordRow{description, &RoundTrip<TRecord>}
#include "DescriptionRows.inc"
};

TEST(XtpData, EveryDescriptionMatchesItsDefinition) {
    ASSERT_EQ(kRecords.size(), 260u);
    for (const TRecordRow& row : kRecords) {
        CheckDescription(row);
    }
}

TEST(XtpData, RegistryWasFullBeforeTheFtdDictionaryStarted) {
    EXPECT_EQ(g_loadProbe.xtp, 260);
    EXPECT_EQ(g_loadProbe.ftd, 0);
}

// Walks the registry itself: every entry is one of the records, under its own FieldID, and each
// FieldID of 0x3000..0x4117 in the list is met exactly once.
TEST(XtpData, RegistryHoldsEachFieldIdOnce) {
    CFieldDescribeMap* registry = GetXtpFieldRegistry();
    EXPECT_EQ(registry->GetBucketCount(), 53u);
    EXPECT_EQ(registry->GetCount(), 260);
    std::map<unsigned long, int> seen;
    registry->ForEach([&](unsigned long fieldId, CFieldDescribe* d) {
        seen[fieldId]++;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetFieldID(), fieldId);
        EXPECT_GE(fieldId, 0x3000u);
        EXPECT_LE(fieldId, 0x4117u);
    });
    EXPECT_EQ(seen.size(), 260u);
    for (const TRecordRow& row : kRecords) {
        EXPECT_EQ(seen[row.fieldId], 1) << row.name;
        EXPECT_EQ(registry->Find(row.fieldId), row.describe) << row.name;
    }
    EXPECT_EQ(seen.begin()->first, 0x3000u);
    EXPECT_EQ(seen.rbegin()->first, 0x4117u);
}

TEST(XtpData, SharedFieldIdsStayApartInTheTwoRegistries) {
    const CFieldDescribe* xtp = GetXtpFieldRegistry()->Find(0x3020);
    const CFieldDescribe* ftd = GetFtdFieldRegistry()->Find(0x3020);
    ASSERT_NE(xtp, nullptr);
    ASSERT_NE(ftd, nullptr);
    EXPECT_STREQ(xtp->GetClassName(), "CReqOrderInsertField");
    EXPECT_STREQ(ftd->GetClassName(), "CFTDKorvRspCoverInsertField");

    const CFieldDescribe* order = GetXtpFieldRegistry()->Find(0x3025);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order, &XtpDescribe<varno_xtp::CKorvOrderField>());
    EXPECT_EQ(order->GetMemberCount(), 53);
    EXPECT_EQ(order->GetStreamSize(), 471u);

    // 0x3000 is the one FieldID with the same record in both.
    const CFieldDescribe& a = XtpDescribe<varno_xtp::CKorvRspInfoField>();
    const CFieldDescribe& b = FtdDescribe<CFTDKorvRspInfoField>();
    EXPECT_EQ(a.GetFieldID(), b.GetFieldID());
    ASSERT_EQ(a.GetMemberCount(), b.GetMemberCount());
    for (int i = 0; i < a.GetMemberCount(); i++) {
        EXPECT_STREQ(a.GetMember(i).szName, b.GetMember(i).szName);
        EXPECT_EQ(a.GetMember(i).nType, b.GetMember(i).nType);
        EXPECT_EQ(a.GetMember(i).nSize, b.GetMember(i).nSize);
    }
}

void DescribeNothing() {}

// Unlike the FTD dictionary, the catalogue enters a known FieldID again without a word.
TEST(XtpData, KnownFieldIdIsEnteredAgainWithoutAWord) {
    auto r = korv_test::RunInChild([] {
        static CFieldDescribe again(0x3020, 1, "CAgain", "", DescribeNothing);
        RegisterXtpField(&again);
        CFieldDescribeMap* registry = GetXtpFieldRegistry();
        int entries = 0;
        registry->ForEach([&](unsigned long fieldId, CFieldDescribe*) {
            entries += fieldId == 0x3020 ? 1 : 0;
        });
        printf("%d %d %d\n", registry->GetCount(), entries, registry->Find(0x3020) == &again ? 1 : 0);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "261 2 1\n");
}

std::string ToGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no GBK converter";
        return std::string();
    }
    std::string in = utf8;
    std::string out(in.size() * 2 + 1, '\0');
    char* from = &in[0];
    char* to = &out[0];
    size_t left = in.size();
    size_t room = out.size();
    EXPECT_NE(iconv(cd, &from, &left, &to, &room), static_cast<size_t>(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// Texts as the table gives them, also where two records share one, where the password-update
// records carry the logout texts, and where hex-looking letters follow an escaped byte.
TEST(XtpData, DescriptionsAreTheTableTextsInGbk) {
    const struct {
        unsigned fieldId;
        const char* utf8;
    } cases[] = {
        {0x3000, "响应信息"},
        {0x3014, "用户登出请求"},
        {0x3015, "用户登出应答"},
        {0x3020, "报单请求（前置发给核心的）"},
        {0x3022, "报单请求Oms（核心发给报盘的）"},
        {0x3027, "成交回报（核心回给前置的）"},
        {0x30AC, "成交回报（核心回给前置的）"},
        {0x30A2, "组合快查表"},
        {0x30A9, "组合快查表"},
        {0x31A1, "Trans登陆信息"},
        {0x3300, "数据中心描述"},
        {0x3301, "数据中心描述"},
        {0x410A, "Dbmt穿透式监管APP信息"},
        {0x4117, "风险变更原因临时域"},
    };
    for (const auto& c : cases) {
        const CFieldDescribe* d = GetXtpFieldRegistry()->Find(c.fieldId);
        ASSERT_NE(d, nullptr) << std::hex << c.fieldId;
        EXPECT_EQ(std::string(d->GetDescription()), ToGbk(c.utf8)) << c.utf8;
    }
}

TEST(XtpData, EveryRecordRoundTrips) {
    for (const TRecordRow& row : kRecords) {
        SCOPED_TRACE(row.name);
        row.roundTrip(row.name, row.wireSize);
    }
}

// Outer carries the members of Inner from member index At on: the same names, kinds and sizes,
// and the wire bytes there decode as an Inner and encode back unchanged.
template <class TOuter, class TInner, const CFieldDescribe& (*InnerDescribe)(), int At>
void CheckEmbedded() {
    const CFieldDescribe& outer = XtpDescribe<TOuter>();
    const CFieldDescribe& inner = InnerDescribe();
    ASSERT_LE(At + inner.GetMemberCount(), outer.GetMemberCount());
    for (int i = 0; i < inner.GetMemberCount(); i++) {
        const TMemberDesc& o = outer.GetMember(At + i);
        const TMemberDesc& n = inner.GetMember(i);
        EXPECT_STREQ(o.szName, n.szName);
        EXPECT_EQ(o.nType, n.nType) << n.szName;
        EXPECT_EQ(o.nSize, n.nSize) << n.szName;
    }
    TOuter record;
    const std::vector<TMember> members = MembersOf(record);
    Fill(members);
    const Bytes wire = Encode(outer, &record);
    const unsigned offset = outer.GetMember(At).nStreamOffset;
    ASSERT_LE(offset + inner.GetStreamSize(), wire.size());
    const Bytes slice(wire.begin() + offset, wire.begin() + offset + inner.GetStreamSize());
    TInner part;
    inner.StreamToStruct(&part, reinterpret_cast<const char*>(slice.data()), false);
    EXPECT_EQ(Encode(inner, &part), slice);
}

TEST(XtpData, RecordsThatEmbedAnotherCarryItsWireForm) {
    using namespace varno_xtp;
    // The write-out table of the order table: 11 bytes of SysNumber, then the 471 of the order.
    const CFieldDescribe& orderSys = XtpDescribe<CKorvOrderSysField>();
    EXPECT_EQ(orderSys.GetStreamSize(), 482u);
    EXPECT_STREQ(orderSys.GetMember(0).szName, "SysNumber");
    EXPECT_EQ(orderSys.GetMember(0).nSize, 11u);
    EXPECT_EQ(orderSys.GetMember(1).nStreamOffset, 11u);

#define XTP_IN(outer, inner, at) {#outer, &CheckEmbedded<outer, inner, &XtpDescribe<inner>, at>}
#define FTD_IN(outer, inner, at) {#outer, &CheckEmbedded<outer, inner, &FtdDescribe<inner>, at>}
    const struct {
        const char* name;
        void (*check)();
    } cases[] = {
        XTP_IN(CKorvOrderSysField, CKorvOrderField, 1),
        XTP_IN(CKorvOrderFailedField, CKorvOrderField, 0),
        FTD_IN(CKorvOrderField, CFTDKorvOrderField, 0),
        FTD_IN(CReqOrderInsertField, CFTDKorvReqOrderInsertField, 1),
        FTD_IN(CReqQryInvestorPositionField, CFTDKorvReqQryInvestorPositionField, 1),
        FTD_IN(CNtfCombMarginTradeField, CFTDKorvCombMarginTradeField, 0),
        XTP_IN(CKorvDSSubmitInfoSysField, CKorvDSSubmitInfoField, 1),
        XTP_IN(CDbmtSysParamUpdateField, CKorvSysParamField, 0),
        XTP_IN(CKorvSysParamUpdateField, CDbmtSysParamUpdateField, 0),
        XTP_IN(CKorvSysParamUpdateSysField, CKorvSysParamUpdateField, 1),
        XTP_IN(CDbmtKorvAppIDField, CKorvAppIDField, 0),
        XTP_IN(CKorvCombMarginFailedSysField, CKorvCombMarginFailedField, 1),
        XTP_IN(CKorvClientIDGroupSysField, CKorvClientIDGroupField, 1),
    };
#undef XTP_IN
#undef FTD_IN
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

} // namespace
