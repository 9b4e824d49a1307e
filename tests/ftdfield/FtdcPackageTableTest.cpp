/*
 * Checks the map from TID to package definition that is built at load from FtdcPackages.def. A
 * load-time probe at init priority 165 records the map's size and the order-insert entry, showing
 * the map and its links to record descriptions were complete before the framework's statics. A
 * hand-written table is compared with the map use by use, and the .def list is expanded again with
 * counting macros to check its ascending order and each TID's number of uses. Finally TIDs outside
 * the table must find nothing, and a full walk checks that every entry is unique and consistent
 * with its descriptions.
 */
#include "ftdfield/FtdcPackageTable.h"

#include "ftdfield/FtdData.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the map held right after it was built, before the framework's statics (200).
struct CLoadProbe {
    // Evaluated during construction of g_loadProbe, so these values show the map as it stood at
    // priority 165.
    int count = GetFtdcPackageDefineMap()->GetCount();
    const TPackageDefine* orderInsert = GetFtdcPackageDefineMap()->Find(0x5018);
    // A missing 0x5018 leaves null here instead of a dereference; the test's ASSERT then reports
    // it.
    const varno_nkt::CFieldDescribe* orderInsertDescribe =
        orderInsert != nullptr ? orderInsert->pFieldUse[0].pFieldDescribe : nullptr;
};
__attribute__((init_priority(165))) CLoadProbe g_loadProbe;

// minimum and maximum are compared with nMinOccur and nMaxOccur; since the walk below allows only
// 1 or kAnyOccurrence as a maximum, the rows with 1000 pass together with it only if
// kAnyOccurrence is 1000.
struct TUseRow {
    unsigned fieldId;
    const char* record;
    unsigned minimum;
    unsigned maximum;
};
struct TPackageRow {
    unsigned tid;
    std::vector<TUseRow> uses;
};

// A handful of definitions as the protocol catalogue gives them.
const std::vector<TPackageRow> kHandTable = {
    {0x5000, {{0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x5002, {{0x3001, "CFTDKorvDisseminationField", 0, 1000}}},
    {0x5010, {{0x3011, "CFTDKorvReqUserLoginField", 1, 1},
              {0x3001, "CFTDKorvDisseminationField", 0, 1000}}},
    {0x5011, {{0x3012, "CFTDKorvRspUserLoginField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x5018, {{0x3017, "CFTDKorvReqOrderInsertField", 1, 1}}},
    {0x501a, {{0x3019, "CFTDKorvReqOrderActionField", 1, 1000}}},
    {0x501b, {{0x301a, "CFTDKorvRspOrderActionField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1000}}},
    {0x5041, {{0x3040, "CFTDKorvOrderField", 1, 1}, {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    // The cancel error return carries the request record, not the cancellation record.
    {0x5044, {{0x3019, "CFTDKorvReqOrderActionField", 1, 1},
              {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x504d, {{0x3047, "CFTDKorvInquiryField", 1, 1}}},
    {0x504f, {{0x3047, "CFTDKorvInquiryField", 1, 1}}},
    {0x5085, {{0x3040, "CFTDKorvOrderField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1000}}},
    {0x50a7, {{0x30a7, "CFTDKorvInvestorFeeField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x50c4, {{0x30d0, "CFTDKorvSubMarketDataField", 1, 1000}}},
    {0x50c5, {{0x30d0, "CFTDKorvSubMarketDataField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x50c6, {{0x30d0, "CFTDKorvSubMarketDataField", 1, 1000}}},
    {0x50c7, {{0x30d0, "CFTDKorvSubMarketDataField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x50c8, {{0x30d1, "CFTDKorvDepthMarketDataField", 1, 1000}}},
    {0x510d, {{0x30fb, "CFTDKorvInvestorCombMarginField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x5112, {{0x30e0, "CFTDKorvRspCombExeOrderActionField", 1, 1},
              {0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x5118, {{0x30e1, "CFTDKorvCombExeOrderField", 1, 1000},
              {0x3000, "CFTDKorvRspInfoField", 1, 1000}}},
    {0x6001, {{0x3101, "CFTDKorvDSUserInfoField", 1, 1}}},
    {0x6005, {{0x3000, "CFTDKorvRspInfoField", 1, 1}}},
    {0x6006, {{0x3105, "CFTDKorvDSProxyCheckUserInfoField", 1, 1},
              {0x3106, "CFTDKorvDSProxyUserCertInField", 1, 1},
              {0x3107, "CFTDKorvDSProxyUserCertOutField", 1, 1}}},
    {0x6008, {{0x3000, "CFTDKorvRspInfoField", 1, 1}}},
};

TEST(FtdcPackageTable, BuiltAtLoadAfterTheDescriptions) {
    EXPECT_EQ(g_loadProbe.count, 114);
    ASSERT_NE(g_loadProbe.orderInsert, nullptr);
    EXPECT_EQ(g_loadProbe.orderInsertDescribe, &FtdDescribe<CFTDKorvReqOrderInsertField>());
}

TEST(FtdcPackageTable, HandCheckedDefinitions) {
    const CFTDCPackageDefineMap* map = GetFtdcPackageDefineMap();
    for (const TPackageRow& row : kHandTable) {
        SCOPED_TRACE(testing::Message() << std::hex << "TID 0x" << row.tid);
        const TPackageDefine* define = map->Find(row.tid);
        ASSERT_NE(define, nullptr);
        EXPECT_EQ(define->nTID, row.tid);
        // Asserted, not expected, so the loop never reads past the definition's field-use array.
        ASSERT_EQ(define->nFieldUseCount, row.uses.size());
        for (size_t i = 0; i < row.uses.size(); i++) {
            const TFieldUse& use = define->pFieldUse[i];
            EXPECT_EQ(use.nFieldID, row.uses[i].fieldId);
            ASSERT_NE(use.pFieldDescribe, nullptr);
            EXPECT_STREQ(use.pFieldDescribe->GetClassName(), row.uses[i].record);
            EXPECT_EQ(use.nMinOccur, row.uses[i].minimum);
            EXPECT_EQ(use.nMaxOccur, row.uses[i].maximum);
        }
    }
}

// The definition list in its own order, each TID with its number of field uses.
#define KORV_USE(record, minimum, maximum) +1
// Each KORV_USE expands to +1, so a package with three uses becomes {(tid), 0 +1 +1 +1}, the pair
// of its TID and 3.
#define KORV_PACKAGE(tid, ...) {(tid), 0 __VA_ARGS__},
// The .def file is expanded inside this initializer, so it must consist only of KORV_PACKAGE
// lines.
const std::vector<std::pair<unsigned, unsigned>> kListed = {
#include "ftdfield/FtdcPackages.def"
};
#undef KORV_PACKAGE
#undef KORV_USE

TEST(FtdcPackageTable, ListAscendsAndEveryDefinitionIsInTheMap) {
    ASSERT_EQ(kListed.size(), 114u);
    for (size_t i = 0; i < kListed.size(); i++) {
        SCOPED_TRACE(testing::Message() << std::hex << "TID 0x" << kListed[i].first);
        if (i > 0) {
            // A strictly ascending list also rules out a TID listed twice.
            EXPECT_LT(kListed[i - 1].first, kListed[i].first);
        }
        const TPackageDefine* define = GetFtdcPackageDefineMap()->Find(kListed[i].first);
        ASSERT_NE(define, nullptr);
        EXPECT_EQ(define->nFieldUseCount, kListed[i].second);
    }
}

TEST(FtdcPackageTable, TidsOutsideTheTableFindNothing) {
    const CFTDCPackageDefineMap* map = GetFtdcPackageDefineMap();
    // Gaps between the blocks, their ends, and an internal TID.
    for (unsigned long tid : {0x4fffUL, 0x5003UL, 0x5026UL, 0x5061UL, 0x50b2UL, 0x50c9UL, 0x5119UL,
                              0x6000UL, 0x6009UL, 0x9021UL}) {
        // The TID is printed in hex so a failing value reads as in the list.
        EXPECT_EQ(map->Find(tid), nullptr) << std::hex << tid;
    }
}

TEST(FtdcPackageTable, EveryTidOnceWithConsistentFieldUses) {
    const CFTDCPackageDefineMap* map = GetFtdcPackageDefineMap();
    EXPECT_EQ(map->GetBucketCount(), 53u);
    ASSERT_EQ(map->GetCount(), 114);
    std::set<unsigned long> tids;
    std::set<const TFieldUse*> lists;
    map->ForEach([&](unsigned long tid, TPackageDefine* define) {
        SCOPED_TRACE(testing::Message() << std::hex << "TID 0x" << tid);
        // insert returning false would mean the walk met a TID twice.
        EXPECT_TRUE(tids.insert(tid).second);
        EXPECT_EQ(define->nTID, tid);
        // Every TID must fall in 0x5000 to 0x5118 or 0x6001 to 0x6008.
        EXPECT_TRUE((tid >= 0x5000 && tid <= 0x5118) || (tid >= 0x6001 && tid <= 0x6008));
        EXPECT_GE(define->nFieldUseCount, 1u);
        EXPECT_LE(define->nFieldUseCount, 3u);
        // Each definition must own its field-use array; two TIDs pointing at the same array fail
        // here.
        EXPECT_TRUE(lists.insert(define->pFieldUse).second) << "field-use list shared";
        for (unsigned i = 0; i < define->nFieldUseCount; i++) {
            const TFieldUse& use = define->pFieldUse[i];
            ASSERT_NE(use.pFieldDescribe, nullptr);
            // The FieldID stored in the use must match the one its linked description reports.
            EXPECT_EQ(use.nFieldID, use.pFieldDescribe->GetFieldID());
            EXPECT_LE(use.nMinOccur, use.nMaxOccur);
            EXPECT_TRUE(use.nMaxOccur == 1 || use.nMaxOccur == kAnyOccurrence);
        }
    });
    EXPECT_EQ(tids.size(), 114u);
}

} // namespace
