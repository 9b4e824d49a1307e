// The hand-laid session records against the dictionary's own encoding: both must give the same
// bytes, so a member order or byte order wrong on one side shows here.
#include "support/WireRecords.h"

#include "ftdfield/FtdData.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace korv_test;

namespace {

// Gives the bytes that the dictionary's own describer writes for a record, in a buffer sized by
// GetStreamSize. These are the reference that the hand-laid encoders and decoders are compared
// against.
template <class T>
TBytes FrameworkBytes(const T& record) {
    const varno_nkt::CFieldDescribe& d = FtdDescribe<T>();
    TBytes out(d.GetStreamSize());
    d.StructToStream(&record, reinterpret_cast<char*>(out.data()), false);
    return out;
}

// The hand-laid login request must equal the dictionary's bytes for the same values, and the
// hand-kept field id must equal the dictionary's. DataCenterID 0x01020304 has four distinct bytes,
// so a reversed byte order would show.
TEST(WireRecords, LoginRequestMatchesTheDictionary) {
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "u0042");
    strcpy(login.Password, "secret");
    strcpy(login.TradingDay, "20240105");
    login.DataCenterID = 0x01020304;
    EXPECT_EQ(FtdDescribe<CFTDKorvReqUserLoginField>().GetFieldID(), wire::kFidReqUserLogin);
    EXPECT_EQ(ReqUserLoginRecord("u0042", "secret", "20240105", 0x01020304),
              FrameworkBytes(login));
}

// Records written by the dictionary must decode through the hand-laid readers, and their ids must
// match the constants used on the wire.
TEST(WireRecords, AnswersDecodeWhatTheDictionaryWrites) {
    CFTDKorvRspInfoField info;
    info.ErrorID = -7;
    strcpy(info.ErrorMsg, "refused");
    TRspInfo gotInfo;
    ASSERT_TRUE(DecodeRspInfo(FrameworkBytes(info), gotInfo));
    EXPECT_EQ(gotInfo.errorId, -7);
    EXPECT_EQ(gotInfo.errorMsg, "refused");
    EXPECT_EQ(FtdDescribe<CFTDKorvRspInfoField>().GetFieldID(), wire::kFidRspInfo);

    CFTDKorvRspUserLoginField login;
    strcpy(login.TradingDay, "20240105");
    strcpy(login.UserID, "u0042");
    login.UserType = '1';
    strcpy(login.LoginTime, "09:15:00");
    strcpy(login.TradingSystemName, "front");
    strcpy(login.ActionDay, "20240104");
    // The distinct values 3 to 9 make any two integer members read in swapped order fail.
    // 0x7fffffff checks the largest positive int across all four bytes.
    login.DataCenterID = 3;
    login.PrivateFlowSize = 4;
    login.UserFlowSize = 5;
    login.MaxUserOrderLocalID = 6;
    login.MaxOrderPerSecond = 7;
    login.MaxUnFinishedOrder = 8;
    login.MaxQueryPerSecond = 9;
    login.MaxUnFinishedQuery = 0x7fffffff;
    TRspUserLogin got;
    ASSERT_TRUE(DecodeRspUserLogin(FrameworkBytes(login), got));
    EXPECT_EQ(got.tradingDay, "20240105");
    EXPECT_EQ(got.userId, "u0042");
    EXPECT_EQ(got.userType, '1');
    EXPECT_EQ(got.loginTime, "09:15:00");
    EXPECT_EQ(got.tradingSystemName, "front");
    EXPECT_EQ(got.actionDay, "20240104");
    EXPECT_EQ(got.dataCenterId, 3);
    EXPECT_EQ(got.privateFlowSize, 4);
    EXPECT_EQ(got.userFlowSize, 5);
    EXPECT_EQ(got.maxUserOrderLocalId, 6);
    EXPECT_EQ(got.maxOrderPerSecond, 7);
    EXPECT_EQ(got.maxUnFinishedOrder, 8);
    EXPECT_EQ(got.maxQueryPerSecond, 9);
    EXPECT_EQ(got.maxUnFinishedQuery, 0x7fffffff);
    EXPECT_EQ(FtdDescribe<CFTDKorvRspUserLoginField>().GetFieldID(), wire::kFidRspUserLogin);
}

// -1 must come out as ff ff ff ff after the big-endian 7, and the hand-laid bytes must match the
// dictionary's.
TEST(WireRecords, PositionRecordMatchesTheDictionary) {
    CFTDKorvDisseminationField position;
    position.SequenceSeries = 7;
    position.SequenceNo = -1;
    EXPECT_EQ(DisseminationRecord(7, -1), FrameworkBytes(position));
    EXPECT_EQ(DisseminationRecord(7, -1), FromHex("00 00 00 07 ff ff ff ff"));
}

} // namespace
