/*
 * Checks the XTP package definition map returned by GetXtpPackageDefineMap from four sides. A
 * probe object built during static initialisation records the map's state before any test runs. A
 * hand-written table of entries is compared field by field. TIDs that are not in the table must
 * find nothing. The XtpPackages.def list is expanded into rows to check their order and that each
 * one is in the map. A walk over the whole map tallies its field uses. Every test only reads the
 * one shared map, so the order in which the tests run does not matter.
 */
#include "ftdfield/XtpPackageTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the map held right after it was built, before the FTD dictionary (150).
struct CLoadProbe {
    // Default member initialisers run when g_loadProbe is constructed, so these values show the
    // map at that moment, not at test time.
    int count = GetXtpPackageDefineMap()->GetCount();
    const TPackageDefine* orderResponse = GetXtpPackageDefineMap()->Find(0x9021);
    // Only the first field use's describe is kept; it stays null when the entry is missing, which
    // the test asserts before dereferencing it.
    const varno_nkt::CFieldDescribe* orderResponseDescribe =
        orderResponse != nullptr ? orderResponse->pFieldUse[0].pFieldDescribe : nullptr;
};
// The GCC/Clang init_priority attribute orders construction across translation units: lower values
// are built first. The test expects 220 entries here, which only holds if the map is filled at a
// priority below 125.
__attribute__((init_priority(125))) CLoadProbe g_loadProbe;

// Find returns the base TPackageDefine*, and the unchecked static_cast treats every entry as a
// TXTPPackageDefine. A null result stays null, which the TID-gap test relies on.
const TXTPPackageDefine* FindEntry(unsigned long tid) {
    return static_cast<const TXTPPackageDefine*>(GetXtpPackageDefineMap()->Find(tid));
}

// One expected field use: its FieldID, the class name its describe reports, and its minimum and
// maximum occurrence.
struct TUseRow {
    unsigned fieldId;
    const char* record;
    unsigned minimum;
    unsigned maximum;
};
// One expected entry; the order of uses must match the entry's pFieldUse array position for
// position.
struct TEntryRow {
    unsigned tid;
    const char* name;
    const char* comment;
    std::vector<TUseRow> uses;
};

// The response-info use as it appears in single answers: exactly once.
const TUseRow kRspInfo = {0x3000, "CKorvRspInfoField", 1, 1};
// The same record in query responses, allowed up to 1000 times.
const TUseRow kRspInfoAny = {0x3000, "CKorvRspInfoField", 1, 1000};

// A handful of entries checked by hand: one or more per rule and the odd ones out.
const std::vector<TEntryRow> kHandTable = {
    /* 空操作 */
    {0x9000, "Nop", "\xbf\xd5\xb2\xd9\xd7\xf7", {kRspInfo}},
    /* 报单应答 */
    {0x9021, "RspOrderInsert", "\xb1\xa8\xb5\xa5\xd3\xa6\xb4\xf0",
     {{0x3021, "CRspOrderInsertField", 1, 1}, kRspInfo}},
    /* 报单请求Oms */
    {0x9022, "OmsReqOrderInsert", "\xb1\xa8\xb5\xa5\xc7\xeb\xc7\xf3" "Oms",
     {{0x3022, "COmsReqOrderInsertField", 1, 1}}},
    /* 报单错误回报: the gateway's error return carries the gateway return record */
    {0x9025, "OmsErrNtfOrder", "\xb1\xa8\xb5\xa5\xb4\xed\xce\xf3\xbb\xd8\xb1\xa8",
     {{0x3023, "COmsNtfOrderField", 1, 1}, kRspInfo}},
    /* 报单错误回报: the order's error return carries the return record, not the request */
    {0x9026, "ErrNtfOrder", "\xb1\xa8\xb5\xa5\xb4\xed\xce\xf3\xbb\xd8\xb1\xa8",
     {{0x3024, "CNtfOrderField", 1, 1}, kRspInfo}},
    /* 成交回报 */
    {0x9028, "NtfTrade", "\xb3\xc9\xbd\xbb\xbb\xd8\xb1\xa8", {{0x3027, "CNtfTradeField", 1, 1000}}},
    /* 撤单错误回报 */
    {0x9036, "ErrNtfOrderAction", "\xb3\xb7\xb5\xa5\xb4\xed\xce\xf3\xbb\xd8\xb1\xa8",
     {{0x3030, "CReqOrderActionField", 1, 1}, kRspInfo}},
    /* 询价广播 */
    {0x9087, "NtfBroadcastInquiry", "\xd1\xaf\xbc\xdb\xb9\xe3\xb2\xa5",
     {{0x3084, "CNtfInquiryField", 1, 1000}}},
    /* 指定交易转托管请求 */
    {0x9090, "ReqClientTransfer",
     "\xd6\xb8\xb6\xa8\xbd\xbb\xd2\xd7\xd7\xaa\xcd\xd0\xb9\xdc\xc7\xeb\xc7\xf3",
     {{0x3067, "CAdminReqClientTransferField", 1, 1}}},
    /* 合并行权撤单应答 */
    {0x90A8, "RspCombExeOrderAction",
     "\xba\xcf\xb2\xa2\xd0\xd0\xc8\xa8\xb3\xb7\xb5\xa5\xd3\xa6\xb4\xf0",
     {{0x30B7, "CRspCombExeOrderActionField", 1, 1}, kRspInfo}},
    /* 期权品种查询应答 */
    {0x9201, "RspQryKorvProduct", "\xc6\xda\xc8\xa8\xc6\xb7\xd6\xd6\xb2\xe9\xd1\xaf\xd3\xa6\xb4\xf0",
     {{0x3101, "CRspQryProductField", 1, 1000}, kRspInfoAny}},
    /* 报单查询请求 */
    {0x9214, "ReqQryKorvOrder", "\xb1\xa8\xb5\xa5\xb2\xe9\xd1\xaf\xc7\xeb\xc7\xf3",
     {{0x3114, "CReqQryOrderField", 1, 1}}},
    /* 报单查询应答: no query response record of its own, so the return record */
    {0x9215, "RspQryKorvOrder", "\xb1\xa8\xb5\xa5\xb2\xe9\xd1\xaf\xd3\xa6\xb4\xf0",
     {{0x3024, "CNtfOrderField", 1, 1000}, kRspInfoAny}},
    /* kvkernel登录kvtrans请求 */
    {0x9302, "ReqTransLogin", "kvkernel\xb5\xc7\xc2\xbc" "kvtrans\xc7\xeb\xc7\xf3",
     {{0x31A1, "CKorvTransInfoField", 1, 1}, {0x31A0, "CKorvDisseminationField", 1, 1}}},
    /* Trans成功登陆通知 */
    {0x9303, "NtfTransLoginSuccess", "Trans\xb3\xc9\xb9\xa6\xb5\xc7\xc2\xbd\xcd\xa8\xd6\xaa",
     {{0x31A1, "CKorvTransInfoField", 1, 1},
      kRspInfo,
      {0x31A8, "CKorvShSeatWritePositionField", 1, 1}}},
    /* 系统状态 */
    {0x9400, "InitKorvSystemStatus", "\xcf\xb5\xcd\xb3\xd7\xb4\xcc\xac",
     {{0x31B0, "CKorvSystemStatusField", 1, 1}}},
    /* 防对敲分组 */
    {0x9411, "InitKorvClientIDGroup", "\xb7\xc0\xb6\xd4\xc7\xc3\xb7\xd6\xd7\xe9",
     {{0x33C1, "CKorvClientIDGroupField", 1, 1000}}},
    /* 更新/新增期权合约，实时上场 */
    {0x9505, "DbUpsertKorvStock",
     "\xb8\xfc\xd0\xc2/\xd0\xc2\xd4\xf6\xc6\xda\xc8\xa8\xba\xcf\xd4\xbc\xa3\xac\xca\xb5\xca\xb1"
     "\xc9\xcf\xb3\xa1",
     {{0x31D4, "CDbmtKorvStockKeyInfoField", 1, 1000}}},
    /* 行权试算可行权持仓结果应答 */
    {0xA00A, "RspCalcExerPosition",
     "\xd0\xd0\xc8\xa8\xca\xd4\xcb\xe3\xbf\xc9\xd0\xd0\xc8\xa8\xb3\xd6\xb2\xd6\xbd\xe1\xb9\xfb\xd3"
     "\xa6\xb4\xf0",
     {{0x4012, "CRspCalcExerPositionField", 1, 1000}}},
    /* 组合强拆请求 */
    {0xA010, "ReqCombForceSplit", "\xd7\xe9\xba\xcf\xc7\xbf\xb2\xf0\xc7\xeb\xc7\xf3",
     {{0x401A, "CReqCombForceSplitField", 1, 1000}}},
    /* 组合保证金请求Oms: the gateway request of this group sits at +3 */
    {0xA0B3, "OmsReqCombMargin", "\xd7\xe9\xba\xcf\xb1\xa3\xd6\xa4\xbd\xf0\xc7\xeb\xc7\xf3" "Oms",
     {{0x3092, "COmsReqCombMarginField", 1, 1}}},
    /* 投资者组合持仓查询请求: the response keeps the request's comment */
    {0xA0BB, "RspQryKorvCombPosition",
     "\xcd\xb6\xd7\xca\xd5\xdf\xd7\xe9\xba\xcf\xb3\xd6\xb2\xd6\xb2\xe9\xd1\xaf\xc7\xeb\xc7\xf3",
     {{0x3098, "CRspQryCombPositionField", 1, 1000}, kRspInfoAny}},
    /* 组合保证金委托查询应答 */
    {0xA0B9, "RspQryKorvCombMargin",
     "\xd7\xe9\xba\xcf\xb1\xa3\xd6\xa4\xbd\xf0\xce\xaf\xcd\xd0\xb2\xe9\xd1\xaf\xd3\xa6\xb4\xf0",
     {{0x3094, "CNtfCombMarginField", 1, 1000}, kRspInfoAny}},
    /* 组合成交回报 */
    {0xA0C8, "NtfCombMarginTrade", "\xd7\xe9\xba\xcf\xb3\xc9\xbd\xbb\xbb\xd8\xb1\xa8",
     {{0x30AC, "CNtfCombMarginTradeField", 1, 1000}}},
    /* 穿透监管提交线下委托客户信息请求: the longest comment, 32 bytes */
    {0xA109, "ReqDSOfflineInfo",
     "\xb4\xa9\xcd\xb8\xbc\xe0\xb9\xdc\xcc\xe1\xbd\xbb\xcf\xdf\xcf\xc2\xce\xaf\xcd\xd0\xbf\xcd\xbb"
     "\xa7\xd0\xc5\xcf\xa2\xc7\xeb\xc7\xf3",
     {{0x410B, "CKorvDSOfflineInfoField", 1, 1}}},
    /* 穿透监管提交线下委托客户信息应答 */
    {0xA10A, "RspDSOfflineInfo",
     "\xb4\xa9\xcd\xb8\xbc\xe0\xb9\xdc\xcc\xe1\xbd\xbb\xcf\xdf\xcf\xc2\xce\xaf\xcd\xd0\xbf\xcd\xbb"
     "\xa7\xd0\xc5\xcf\xa2\xd3\xa6\xb4\xf0",
     {{0x4106, "CKorvDSProxySubmitDataField", 0, 1}, kRspInfo}},
    /* 保证金风险度超出通知 */
    {0xA110, "NtfMarginRiskNotify",
     "\xb1\xa3\xd6\xa4\xbd\xf0\xb7\xe7\xcf\xd5\xb6\xc8\xb3\xac\xb3\xf6\xcd\xa8\xd6\xaa",
     {{0x4110, "CKorvMarginRiskNotifyField", 0, 1}}},
    /* 系统参数表 */
    {0xA111, "InitKorvSysParam", "\xcf\xb5\xcd\xb3\xb2\xce\xca\xfd\xb1\xed",
     {{0x4111, "CKorvSysParamField", 1, 1000}}},
};

TEST(XtpPackageTable, BuiltAtLoadAfterTheCatalogue) {
    // 220 is also the size of the definition list checked below, so the map was complete at load
    // time.
    EXPECT_EQ(g_loadProbe.count, 220);
    ASSERT_NE(g_loadProbe.orderResponse, nullptr);
    ASSERT_NE(g_loadProbe.orderResponseDescribe, nullptr);
    EXPECT_STREQ(g_loadProbe.orderResponseDescribe->GetClassName(), "CRspOrderInsertField");
}

TEST(XtpPackageTable, HandCheckedEntries) {
    for (const TEntryRow& row : kHandTable) {
        SCOPED_TRACE(row.name);
        const TXTPPackageDefine* entry = FindEntry(row.tid);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->nTID, row.tid);
        EXPECT_STREQ(entry->szName, row.name);
        // Comments are compared as std::string, so both sides stop at their first zero byte, just
        // as a C string does.
        EXPECT_EQ(std::string(entry->szComment), std::string(row.comment));
        // ASSERT, not EXPECT, so the loop below never indexes past the entry's pFieldUse array.
        ASSERT_EQ(entry->nFieldUseCount, row.uses.size());
        for (size_t i = 0; i < row.uses.size(); i++) {
            const TFieldUse& use = entry->pFieldUse[i];
            EXPECT_EQ(use.nFieldID, row.uses[i].fieldId);
            ASSERT_NE(use.pFieldDescribe, nullptr);
            EXPECT_STREQ(use.pFieldDescribe->GetClassName(), row.uses[i].record);
            EXPECT_EQ(use.nMinOccur, row.uses[i].minimum);
            EXPECT_EQ(use.nMaxOccur, row.uses[i].maximum);
        }
    }
}

TEST(XtpPackageTable, TidsOutsideTheTableFindNothing) {
    // FTDC TIDs, gaps inside and between the blocks, and the ends of the range.
    for (unsigned long tid : {0x5018UL, 0x6001UL, 0x8fffUL, 0x9003UL, 0x9029UL, 0x9095UL, 0x9224UL,
                              0x9301UL, 0x950cUL, 0x9fffUL, 0xa0b2UL, 0xa0d2UL, 0xa10bUL,
                              0xa114UL}) {
        // std::hex makes a failure print the TID in the same hex form as the list.
        EXPECT_EQ(FindEntry(tid), nullptr) << std::hex << tid;
    }
}

// The definition list in its own order: TID, name and number of field uses.
struct TListedRow {
    // TID as written in the .def line.
    unsigned tid;
    const char* name;
    // Number of KORV_XTP_USE entries on that line, counted by the macros below.
    unsigned uses;
};
// Each use expands to "+1", so a package line with two uses becomes {tid, name, 0 +1 +1}, giving
// uses = 2. The record and occurrence arguments are dropped.
#define KORV_XTP_USE(record, minimum, maximum) +1
// The comment argument is dropped; only the TID, the name and the use count are kept.
#define KORV_XTP_PACKAGE(tid, name, comment, ...) {(tid), (name), 0 __VA_ARGS__},
// The .def file is included between the two defines, so each of its package lines becomes one
// initializer. Both macros are undefined right after, so the names do not leak into later code.
const std::vector<TListedRow> kListed = {
#include "ftdfield/XtpPackages.def"
};
#undef KORV_XTP_PACKAGE
#undef KORV_XTP_USE

TEST(XtpPackageTable, ListAscendsAndEveryEntryIsInTheMap) {
    // The list size must agree with the map count checked in the other tests.
    ASSERT_EQ(kListed.size(), 220u);
    for (size_t i = 0; i < kListed.size(); i++) {
        SCOPED_TRACE(kListed[i].name);
        if (i > 0) {
            // A strict less-than also rules out a TID listed twice.
            EXPECT_LT(kListed[i - 1].tid, kListed[i].tid);
        }
        const TXTPPackageDefine* entry = FindEntry(kListed[i].tid);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->szName, kListed[i].name);
        EXPECT_EQ(entry->nFieldUseCount, kListed[i].uses);
    }
}

TEST(XtpPackageTable, EveryTidOnceWithConsistentFieldUses) {
    const CXTPPackageDefineMap* map = GetXtpPackageDefineMap();
    // The bucket count is a property of how the map is built, not of its contents.
    EXPECT_EQ(map->GetBucketCount(), 53u);
    ASSERT_EQ(map->GetCount(), 220);
    std::set<unsigned long> tids;
    std::set<const TFieldUse*> lists;
    std::map<unsigned, int> byUseCount;
    std::map<std::pair<unsigned, unsigned>, int> byOccurrence;
    std::set<std::string> minimumZero;
    map->ForEach([&](unsigned long tid, TPackageDefine* define) {
        const TXTPPackageDefine* entry = static_cast<const TXTPPackageDefine*>(define);
        SCOPED_TRACE(entry->szName);
        // insert().second is false for a TID already seen, so a duplicate TID fails here.
        EXPECT_TRUE(tids.insert(tid).second);
        EXPECT_EQ(entry->nTID, tid);
        // Every TID lies between the first block start and the last entry; the gaps inside this
        // range are checked separately.
        EXPECT_TRUE(tid >= 0x9000 && tid <= 0xA113);
        // strnlen is bounded by the array size, so a name with no terminator cannot read past the
        // field. Names allow 28 bytes and comments 32.
        EXPECT_LE(strnlen(entry->szName, sizeof(entry->szName)), 28u);
        EXPECT_LE(strnlen(entry->szComment, sizeof(entry->szComment)), 32u);
        // Each entry must own its field-use array; two entries pointing at the same array fail
        // here.
        EXPECT_TRUE(lists.insert(entry->pFieldUse).second) << "field-use list shared";
        byUseCount[entry->nFieldUseCount]++;
        for (unsigned i = 0; i < entry->nFieldUseCount; i++) {
            const TFieldUse& use = entry->pFieldUse[i];
            ASSERT_NE(use.pFieldDescribe, nullptr);
            // The FieldID stored in the use must match the one its describe reports.
            EXPECT_EQ(use.nFieldID, use.pFieldDescribe->GetFieldID());
            byOccurrence[{use.nMinOccur, use.nMaxOccur}]++;
            if (use.nMinOccur == 0) {
                minimumZero.insert(entry->szName);
            }
        }
    });
    EXPECT_EQ(tids.size(), 220u);
    // 158 + 61 + 1 = 220 entries, holding 158·1 + 61·2 + 1·3 = 283 field uses in all.
    EXPECT_EQ(byUseCount, (std::map<unsigned, int>{{1, 158}, {2, 61}, {3, 1}}));
    // These also add up to 283 uses (162 + 119 + 2), so every use has one of just these three
    // occurrence pairs.
    EXPECT_EQ(byOccurrence, (std::map<std::pair<unsigned, unsigned>, int>{
                                {{1, 1}, 162}, {{1, kAnyOccurrence}, 119}, {{0, 1}, 2}}));
    // Only these two entries have an optional field, matching the two rows with minimum 0 in the
    // hand table.
    EXPECT_EQ(minimumZero, (std::set<std::string>{"RspDSOfflineInfo", "NtfMarginRiskNotify"}));
}

} // namespace
