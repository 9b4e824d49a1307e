/*
 * Hand-built packages go straight into a probe engine's DispatchPackage. A recording callback
 * object and the response log then show which callback each TID reaches, with which record,
 * response information, request id and isLast flag. Returns and error returns are framed by
 * OnPackageStart and OnPackageEnd, which carry the topic's low 16 bits and the sequence number.
 * kDispatchRows drives the table-wide tests, and the last tests feed unknown TIDs, foreign
 * FieldIDs, short, overrunning and random records, and an engine whose Release has begun.
 */
#include "korvuserapi/EngineProbe.h"

#include "event/SelectReactor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace korv_test;

namespace {

// Every test gets a new engine and callback object under a per-process temp prefix. TearDown
// releases the engine and removes the log and resume files.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = ::testing::TempDir() + "korv_dispatch_" + std::to_string(getpid()) + "_";
        m_engine = new CProbeEngine(new varno_nkt::CSelectReactor(), m_dir.c_str(), "TraderApi",
                                    false);
        m_engine->RegisterSpi(&m_spi);
    }
    void TearDown() override {
        m_engine->Release();
        unlink(LogPath().c_str());
        unlink((m_dir + "TraderApiresume.con").c_str());
    }
    std::string LogPath() const { return m_dir + "responses.log"; }
    // Any log left from an earlier run is removed first, so line counts start at zero.
    void OpenLog() {
        unlink(LogPath().c_str());
        ASSERT_EQ(m_engine->OpenResponseLog(LogPath().c_str()), 0);
    }
    // What the dispatch answers, or -1 for a package that is not valid.
    int Dispatch(const TFtdcPackage& package, int topic = 1) {
        CReceived received(package);
        EXPECT_GT(received.Valid(), 0);
        return received.Valid() > 0 ? m_engine->DispatchPackage(received.Get(), topic) : -1;
    }

    // Only InvestorID and UserOrderLocalID are set; every other column stays as
    // default-constructed, which fixes the log line's empty columns.
    static CFTDKorvRspOrderInsertField OrderAnswer(int localId) {
        CFTDKorvRspOrderInsertField r;
        strcpy(r.InvestorID, "inv");
        r.UserOrderLocalID = localId;
        return r;
    }

    std::string m_dir;
    CProbeEngine* m_engine = nullptr;
    CRecordingSpi m_spi;
};

// isLast needs both chain 'L' and the last matching record. Example: chain 'C' gives false for all
// three records. Trade records placed between the answers are skipped, so the third answer is
// still the last.
TEST_F(DispatchTest, ResponseIsLastOnlyOnTheLastRecordOfTheLastPackage) {
    struct TCase {
        uint8_t chain;
        bool interleaved;
        std::vector<bool> isLast;
    } cases[] = {
        {'L', false, {false, false, true}},
        {'C', false, {false, false, false}},
        {'L', true, {false, false, true}},
    };
    for (const TCase& c : cases) {
        m_spi.calls.clear();
        TFtdcPackage p = Package(0x5019, c.chain, 77);
        for (int i = 1; i <= 3; i++) {
            p.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(i)));
            if (c.interleaved) {
                p.Add(FieldIdOf<CFTDKorvTradeField>(), WireOf(CFTDKorvTradeField()));
            }
        }
        Dispatch(p);
        ASSERT_EQ(m_spi.calls.size(), 3u) << c.chain;
        for (size_t i = 0; i < 3; i++) {
            const TSpiCall& call = m_spi.calls[i];
            EXPECT_EQ(call.name, "OnRspOrderInsert");
            ASSERT_TRUE(call.hasRecord);
            EXPECT_EQ(call.As<CFTDKorvRspOrderInsertField>().UserOrderLocalID, static_cast<int>(i + 1));
            EXPECT_STREQ(call.As<CFTDKorvRspOrderInsertField>().InvestorID, "inv");
            EXPECT_EQ(call.requestId, 77);
            EXPECT_FALSE(call.hasInfo);
            EXPECT_EQ(call.isLast, c.isLast[i]) << c.chain << " record " << i;
        }
    }
}

// With no record of its own FieldID, the callback is made once with a null record and isLast true
// even on chain 'C'. The trade record is ignored, and nothing is logged.
TEST_F(DispatchTest, ResponseWithoutItsRecordCallsOnceWithNullAndIsLastAndLogsNothing) {
    OpenLog();
    for (uint8_t chain : {'C', 'L'}) {
        m_spi.calls.clear();
        TFtdcPackage p = Package(0x5019, chain, 5);
        p.Add(0x3000, InfoBytes(3, "no such order"));
        p.Add(FieldIdOf<CFTDKorvTradeField>(), WireOf(CFTDKorvTradeField()));
        Dispatch(p);
        ASSERT_EQ(m_spi.calls.size(), 1u);
        EXPECT_EQ(m_spi.calls[0].name, "OnRspOrderInsert");
        EXPECT_FALSE(m_spi.calls[0].hasRecord);
        EXPECT_TRUE(m_spi.calls[0].isLast);
        EXPECT_EQ(m_spi.calls[0].requestId, 5);
        EXPECT_TRUE(m_spi.calls[0].hasInfo);
        EXPECT_EQ(m_spi.calls[0].errorId, 3);
        EXPECT_EQ(m_spi.calls[0].errorMsg, "no such order");
    }
    EXPECT_EQ(ReadFile(LogPath()), "");
}

// Only the first 0x3000 counts, so the error id is 0, not 9. A package without information logs
// two empty columns. A comma in the message is written as is, so "bad,price" adds a column.
TEST_F(DispatchTest, OnlyTheFirstResponseInformationCountsAndItsColumnsAreLogged) {
    OpenLog();
    TFtdcPackage withInfo = Package(0x5019, 'L', 1);
    withInfo.Add(0x3000, InfoBytes(0, ""));
    withInfo.Add(0x3000, InfoBytes(9, "second"));
    withInfo.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(4)));
    Dispatch(withInfo);
    TFtdcPackage withoutInfo = Package(0x5019, 'L', 2);
    withoutInfo.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(5)));
    Dispatch(withoutInfo);
    TFtdcPackage commaInMessage = Package(0x5019, 'L', 3);
    commaInMessage.Add(0x3000, InfoBytes(12, "bad,price"));
    commaInMessage.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(6)));
    Dispatch(commaInMessage);

    ASSERT_EQ(m_spi.calls.size(), 3u);
    EXPECT_TRUE(m_spi.calls[0].hasInfo);
    EXPECT_EQ(m_spi.calls[0].errorId, 0);
    EXPECT_FALSE(m_spi.calls[1].hasInfo);
    const std::string record =
        "[CFTDKorvRspOrderInsertField,UserCustom,,InvestorID,inv,InsertTime,,OrderLocalID,,"
        "UserOrderLocalID,";
    const std::vector<std::string> expected = {
        ",OnRspOrderInsert,0,," + record + "4]",
        ",OnRspOrderInsert,,," + record + "5]",
        ",OnRspOrderInsert,12,bad,price," + record + "6]",
    };
    EXPECT_EQ(LogLines(LogPath()), expected);
}

// Topic 0x10003 is reported as 3 in both brackets. An empty return still gets its bracket, and
// each of the two trade records gets its own OnRtnTrade.
TEST_F(DispatchTest, ReturnsAndErrorReturnsAreBracketedWithTheLow16BitsOfTheTopic) {
    TFtdcPackage emptyReturn = Package(0x5040, 'L', 0, 41);
    Dispatch(emptyReturn, 0x10003);
    TFtdcPackage emptyError = Package(0x5041, 'L', 0, 42);
    emptyError.Add(0x3000, InfoBytes(7, "rejected"));
    Dispatch(emptyError, 2);
    TFtdcPackage twoTrades = Package(0x5042, 'C', 0, 43);
    twoTrades.Add(FieldIdOf<CFTDKorvTradeField>(), WireOf(CFTDKorvTradeField()));
    twoTrades.Add(FieldIdOf<CFTDKorvTradeField>(), WireOf(CFTDKorvTradeField()));
    Dispatch(twoTrades, 2);

    const std::vector<std::string> names = {
        "OnPackageStart", "OnPackageEnd",                                           // 0x5040
        "OnPackageStart", "OnErrRtnOrderInsert", "OnPackageEnd",                    // 0x5041
        "OnPackageStart", "OnRtnTrade",          "OnRtnTrade",   "OnPackageEnd",  // 0x5042
    };
    ASSERT_EQ(m_spi.Names(), names);
    // Package's fourth argument shows up as the bracket's sequence number: 41 for the first
    // package, 42 for the second, 43 for the third.
    EXPECT_EQ(m_spi.calls[0].topic, 3);
    EXPECT_EQ(m_spi.calls[0].sequenceNo, 41);
    EXPECT_EQ(m_spi.calls[1].topic, 3);
    EXPECT_EQ(m_spi.calls[2].sequenceNo, 42);
    EXPECT_FALSE(m_spi.calls[3].hasRecord);
    EXPECT_TRUE(m_spi.calls[3].hasInfo);
    EXPECT_EQ(m_spi.calls[3].errorMsg, "rejected");
    EXPECT_EQ(m_spi.calls[8].sequenceNo, 43);
}

// Information responses read no records, even two matching ones on chain 'C'. Each makes a single
// call with isLast true and the package's request id, and nothing is logged.
TEST_F(DispatchTest, InformationResponsesCallOnceWithIsLastAndReadNoRecords) {
    OpenLog();
    for (uint32_t tid : {0x5000u, 0x6005u, 0x6008u}) {
        TFtdcPackage withData = Package(tid, 'C', 31);
        withData.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(1)));
        withData.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(2)));
        Dispatch(withData);
    }
    TFtdcPackage withInfo = Package(0x5000, 'L', 32);
    withInfo.Add(0x3000, InfoBytes(-5, "down"));
    Dispatch(withInfo);

    const std::vector<std::string> names = {"OnRspError", "OnRspDSProxySubmitInfo",
                                            "OnRspDSOfflineInfo", "OnRspError"};
    ASSERT_EQ(m_spi.Names(), names);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_FALSE(m_spi.calls[i].hasInfo);
        EXPECT_EQ(m_spi.calls[i].requestId, 31);
        EXPECT_TRUE(m_spi.calls[i].isLast);
    }
    EXPECT_EQ(m_spi.calls[3].errorId, -5);
    EXPECT_EQ(ReadFile(LogPath()), "");
}

TEST_F(DispatchTest, TidsWithoutHandlerAreDroppedSilently) {
    OpenLog();
    // Requests, the one definition the client never handles, gaps between the ranges, far off.
    for (uint32_t tid : {0x5018u, 0x5010u, 0x6006u, 0x6001u, 0x50c9u, 0x5119u, 0x6009u, 0u,
                         0x4fffu, 0xffffffffu}) {
        // Each package carries both response information and a record, so silence here is not
        // caused by empty content.
        TFtdcPackage p = Package(tid, 'L', 1);
        p.Add(0x3000, InfoBytes(1, "x"));
        p.Add(FieldIdOf<CFTDKorvOrderField>(), WireOf(CFTDKorvOrderField()));
        Dispatch(p);
    }
    EXPECT_TRUE(m_spi.calls.empty());
    EXPECT_EQ(ReadFile(LogPath()), "");
}

// Without a callback object, each record is still logged: two answers and one order make three
// lines. The brackets write no line.
TEST_F(DispatchTest, WithoutCallbackObjectRecordsAreStillLoggedAndNothingIsCalled) {
    m_engine->RegisterSpi(nullptr);
    OpenLog();
    TFtdcPackage answers = Package(0x5019, 'L', 1);
    answers.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(1)));
    answers.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(2)));
    Dispatch(answers);
    TFtdcPackage order = Package(0x5040, 'L', 0, 9);
    order.Add(FieldIdOf<CFTDKorvOrderField>(), WireOf(CFTDKorvOrderField()));
    Dispatch(order);
    EXPECT_TRUE(m_spi.calls.empty());
    const std::vector<std::string> lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(",OnRspOrderInsert,,,[CFTDKorvRspOrderInsertField,", 0), 0u);
    EXPECT_EQ(lines[2].rfind(",OnRtnOrder,[CFTDKorvOrderField,", 0), 0u);
}

// Returns are logged before their callback and responses after. Example: the trades see 1 then 2
// lines, the error return sees 3, and the two answers see 3 then 4.
TEST_F(DispatchTest, ReturnsLogBeforeTheirCallbackAndResponsesAfter) {
    OpenLog();
    std::vector<size_t> linesSeen;
    m_spi.onCall = [&](const TSpiCall& call) {
        if (call.name == "OnRtnTrade" || call.name == "OnRspOrderInsert" ||
            call.name == "OnErrRtnOrderAction") {
            linesSeen.push_back(LogLines(LogPath()).size());
        }
    };
    TFtdcPackage trades = Package(0x5042, 'L');
    trades.Add(FieldIdOf<CFTDKorvTradeField>(), WireOf(CFTDKorvTradeField()));
    trades.Add(FieldIdOf<CFTDKorvTradeField>(), WireOf(CFTDKorvTradeField()));
    Dispatch(trades);
    TFtdcPackage error = Package(0x5044, 'L');
    error.Add(FieldIdOf<CFTDKorvReqOrderActionField>(), WireOf(CFTDKorvReqOrderActionField()));
    Dispatch(error);
    TFtdcPackage answers = Package(0x5019, 'L');
    answers.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(1)));
    answers.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(2)));
    Dispatch(answers);
    const std::vector<size_t> expected = {1, 2, 3, 3, 4};
    EXPECT_EQ(linesSeen, expected);
}

// The log shows the password answer with both password columns empty, while the callback still
// receives both passwords.
TEST_F(DispatchTest, ResponseLogLinesOfAReturnAndOfThePasswordAnswer) {
    OpenLog();
    CFTDKorvRspPasswordUpdateField password;
    strcpy(password.ReqUserID, "u1");
    strcpy(password.OldPassword, "old-secret");
    strcpy(password.NewPassword, "new-secret");
    TFtdcPackage answer = Package(0x5017, 'L', 8);
    answer.Add(0x3000, InfoBytes(0, "ok"));
    answer.Add(FieldIdOf<CFTDKorvRspPasswordUpdateField>(), WireOf(password));
    Dispatch(answer);
    CFTDKorvInvestorAccountAdjustmentField adjustment;
    TFtdcPackage adjust = Package(0x5060, 'L');
    adjust.Add(FieldIdOf<CFTDKorvInvestorAccountAdjustmentField>(), WireOf(adjustment));
    Dispatch(adjust);

    const std::vector<std::string> lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ",OnRspPasswordUpdate,0,ok,[CFTDKorvRspPasswordUpdateField,ReqUserID,u1,"
                        "OldPassword,,NewPassword,]");
    EXPECT_EQ(lines[1].rfind(",OnRtnInvestorAccountAdjustment,[CFTDKorvInvestorAccountAdjustmentField,", 0), 0u);
    EXPECT_EQ(ReadFile(LogPath()).find("secret"), std::string::npos);
    // The application still receives the record as it came.
    ASSERT_FALSE(m_spi.calls.empty());
    EXPECT_STREQ(m_spi.calls[0].As<CFTDKorvRspPasswordUpdateField>().NewPassword, "new-secret");
}

// The dispatch table as the protocol defines it, typed in row by row: TID, callback, FieldID of
// its record (0: none) and shape: 'P' response, 'E' error return, 'R' return, 'I' information
// response, 'D' handled by the engine itself.
struct TDispatchRow {
    uint32_t tid;
    const char* name;
    uint16_t fieldId;
    char shape;
};
// Rows marked 'D' are skipped by the table tests below, except that 0x6002 is also counted as
// listed, since its handler makes a callback.
const TDispatchRow kDispatchRows[] = {
    {0x5000, "OnRspError", 0, 'I'},
    {0x5002, nullptr, 0x3001, 'D'},
    {0x5011, "OnRspUserLogin", 0x3012, 'P'},
    {0x5013, "OnRspQueryUserLogin", 0x3012, 'P'},
    {0x5015, "OnRspUserLogout", 0x3014, 'P'},
    {0x5017, "OnRspPasswordUpdate", 0x3016, 'P'},
    {0x5019, "OnRspOrderInsert", 0x3018, 'P'},
    {0x501B, "OnRspOrderAction", 0x301A, 'P'},
    {0x501D, "OnRspExeOrderInsert", 0x301C, 'P'},
    {0x501F, "OnRspExeOrderAction", 0x301E, 'P'},
    {0x5021, "OnRspCoverInsert", 0x3020, 'P'},
    {0x5023, "OnRspQuote", 0x3022, 'P'},
    {0x5025, "OnRspInquiry", 0x3024, 'P'},
    {0x5040, "OnRtnOrder", 0x3040, 'R'},
    {0x5041, "OnErrRtnOrderInsert", 0x3040, 'E'},
    {0x5042, "OnRtnTrade", 0x3041, 'R'},
    {0x5043, "OnRtnOrderAction", 0x3042, 'R'},
    {0x5044, "OnErrRtnOrderAction", 0x3019, 'E'},
    {0x5045, "OnRtnExeOrder", 0x3043, 'R'},
    {0x5046, "OnErrRtnExeOrderInsert", 0x301B, 'E'},
    {0x5047, "OnRtnExeOrderAction", 0x3044, 'R'},
    {0x5048, "OnErrRtnExeOrderAction", 0x301D, 'E'},
    {0x5049, "OnRtnCover", 0x3045, 'R'},
    {0x504A, "OnErrRtnCoverInsert", 0x301F, 'E'},
    {0x504B, "OnRtnQuote", 0x3046, 'R'},
    {0x504C, "OnErrRtnQuote", 0x3021, 'E'},
    {0x504D, "OnRtnInquiry", 0x3047, 'R'},
    {0x504E, "OnErrRtnInquiry", 0x3023, 'E'},
    {0x504F, "OnRtnBroadcastInquiry", 0x3047, 'R'},
    {0x5060, "OnRtnInvestorAccountAdjustment", 0x3060, 'R'},
    {0x5081, "OnRspQryProduct", 0x3082, 'P'},
    {0x5083, "OnRspQryStock", 0x3084, 'P'},
    {0x5085, "OnRspQryOrder", 0x3040, 'P'},
    {0x5087, "OnRspQryTrade", 0x3041, 'P'},
    {0x5089, "OnRspQryExeOrder", 0x3043, 'P'},
    {0x508B, "OnRspQryCover", 0x3045, 'P'},
    {0x508D, "OnRspQryQuote", 0x3046, 'P'},
    {0x508F, "OnRspQryInquiry", 0x3047, 'P'},
    {0x50A1, "OnRspQryUserInvestor", 0x30A1, 'P'},
    {0x50A3, "OnRspQryInvestorAccount", 0x30A3, 'P'},
    {0x50A5, "OnRspQryInvestorPosition", 0x30A5, 'P'},
    {0x50A7, "OnRspQryInvestorFee", 0x30A7, 'P'},
    {0x50A9, "OnRspQryInvestorMargin", 0x30A9, 'P'},
    {0x50AB, "OnRspQryPositionLimit", 0x30AB, 'P'},
    {0x50AD, "OnRspQryBuyLimit", 0x30AD, 'P'},
    {0x50AF, "OnRspQryCoverInfo", 0x30AF, 'P'},
    {0x50B1, "OnRspQryExchangeFee", 0x30B1, 'P'},
    {0x50C5, "OnRspSubMarketData", 0x30D0, 'P'},
    {0x50C7, "OnRspUnSubMarketData", 0x30D0, 'P'},
    {0x50C8, "OnRtnDepthMarketData", 0x30D1, 'R'},
    {0x5101, "OnRspCombMargin", 0x30F1, 'P'},
    {0x5102, "OnRtnCombMargin", 0x30F3, 'R'},
    {0x5103, "OnErrRtnCombMargin", 0x30F0, 'E'},
    {0x5105, "OnRspQryCombMargin", 0x30F3, 'P'},
    {0x5107, "OnRspQryCombPosition", 0x30F5, 'P'},
    {0x5109, "OnRspQryCombPositionDetail", 0x30F7, 'P'},
    {0x510B, "OnRspQryCombStrategyInfo", 0x30F9, 'P'},
    {0x510D, "OnRspQryInvestorCombMargin", 0x30FB, 'P'},
    {0x510E, "OnRtnCombMarginTrade", 0x30FC, 'R'},
    {0x5110, "OnRspCombExeOrderInsert", 0x30FE, 'P'},
    {0x5112, "OnRspCombExeOrderAction", 0x30E0, 'P'},
    {0x5113, "OnRtnCombExeOrder", 0x30E1, 'R'},
    {0x5114, "OnErrRtnCombExeOrderInsert", 0x30FD, 'E'},
    {0x5115, "OnRtnCombExeOrderAction", 0x30E2, 'R'},
    {0x5116, "OnErrRtnCombExeOrderAction", 0x30FF, 'E'},
    {0x5118, "OnRspQryCombExeOrder", 0x30E1, 'P'},
    {0x6002, "OnRspDSUserCertification", 0x3103, 'D'},
    {0x6005, "OnRspDSProxySubmitInfo", 0, 'I'},
    {0x6008, "OnRspDSOfflineInfo", 0, 'I'},
};

// Each TID reaches its own callback with the record of its own FieldID, in the frame of its shape.
TEST_F(DispatchTest, EveryTidOfTheTableReachesItsCallback) {
    // Each row gets response information 7 and its own record, on topic 0x10005. 'R' and 'E' rows
    // are bracketed, and every row except 'R' shows the information. 'P' and 'I' rows also carry
    // request id 3 and isLast.
    for (const TDispatchRow& row : kDispatchRows) {
        if (row.shape == 'D') {
            continue;   // their own handlers have their own tests
        }
        SCOPED_TRACE(row.name);
        m_spi.calls.clear();
        TFtdcPackage p = Package(row.tid, 'L', 3, 11);
        p.Add(0x3000, InfoBytes(7, "seven"));
        if (row.fieldId != 0) {
            // All zero bytes: every record decodes from them.
            p.Add(row.fieldId, TBytes(1, 0));
        }
        Dispatch(p, 0x10005);
        const bool bracketed = row.shape == 'E' || row.shape == 'R';
        const std::vector<std::string> expected =
            bracketed ? std::vector<std::string>{"OnPackageStart", row.name, "OnPackageEnd"}
                      : std::vector<std::string>{row.name};
        ASSERT_EQ(m_spi.Names(), expected);
        const TSpiCall& call = m_spi.calls[bracketed ? 1 : 0];
        EXPECT_EQ(call.hasRecord, row.shape != 'I');
        EXPECT_EQ(call.hasInfo, row.shape != 'R');
        if (row.shape != 'R') {
            EXPECT_EQ(call.errorId, 7);
        }
        if (row.shape == 'P' || row.shape == 'I') {
            EXPECT_EQ(call.requestId, 3);
            EXPECT_TRUE(call.isLast);
        }
        if (bracketed) {
            EXPECT_EQ(m_spi.calls[0].topic, 5);
            EXPECT_EQ(m_spi.calls[0].sequenceNo, 11);
            EXPECT_EQ(m_spi.calls[2].topic, 5);
        }
    }
}

// A record of another FieldID is not the callback's: answers come with a null record, returns
// with none.
TEST_F(DispatchTest, RecordsOfOtherFieldIdsNeverReachACallback) {
    // Records of every other FieldID are added. 'R' rows then give only an empty bracket, while
    // 'E' and 'P' rows are called with a null record.
    for (const TDispatchRow& row : kDispatchRows) {
        if (row.shape == 'D' || row.shape == 'I') {
            continue;
        }
        SCOPED_TRACE(row.name);
        m_spi.calls.clear();
        TFtdcPackage p = Package(row.tid, 'L', 3);
        for (const TDispatchRow& other : kDispatchRows) {
            // A FieldID shared with this row is left out even when it comes from another row.
            // Example: for OnRtnOrder, neither OnErrRtnOrderInsert's nor OnRspQryOrder's 0x3040
            // record is added.
            if (other.fieldId != 0 && other.fieldId != row.fieldId) {
                p.Add(other.fieldId, TBytes(1, 0));
            }
        }
        Dispatch(p);
        std::vector<std::string> expected;
        if (row.shape == 'R') {
            expected = {"OnPackageStart", "OnPackageEnd"};
        } else if (row.shape == 'E') {
            expected = {"OnPackageStart", row.name, "OnPackageEnd"};
        } else {
            expected = {row.name};
        }
        ASSERT_EQ(m_spi.Names(), expected);
        if (row.shape != 'R') {
            EXPECT_FALSE(m_spi.calls[row.shape == 'E' ? 1 : 0].hasRecord);
        }
    }
}

// No TID outside the table makes a callback.
TEST_F(DispatchTest, EveryOtherTidIsIgnored) {
    // 0x5002 is a 'D' row that is not counted as listed, so the scan expects no callback from it
    // either.
    auto listed = [](uint32_t tid) {
        for (const TDispatchRow& row : kDispatchRows) {
            if (row.tid == tid && row.shape != 'D') {
                return true;
            }
        }
        return tid == 0x6002;
    };
    // Every TID from 0x4F00 to 0x6100 inclusive that is not listed must stay silent, although each
    // carries information and a record.
    for (uint32_t tid = 0x4F00; tid <= 0x6100; ++tid) {
        if (listed(tid)) {
            continue;
        }
        TFtdcPackage p = Package(tid, 'L', 1);
        p.Add(0x3000, InfoBytes(1, "x"));
        p.Add(FieldIdOf<CFTDKorvOrderField>(), WireOf(CFTDKorvOrderField()));
        Dispatch(p);
        ASSERT_TRUE(m_spi.calls.empty()) << std::hex << tid;
    }
}

TEST_F(DispatchTest, ShortAndOverrunningRecordsNeverReadPastThePackage) {
    // A record shorter than its description is decoded as far as it goes, the rest zero.
    CFTDKorvRspOrderInsertField full = OrderAnswer(0x01020304);
    strcpy(full.UserCustom, "custom");
    TBytes shortBytes = WireOf(full);
    // Forty bytes keep UserCustom whole but cut InvestorID, and the local id that follows comes
    // out as zero.
    shortBytes.resize(40);  // UserCustom whole, InvestorID cut
    TFtdcPackage shortRecord = Package(0x5019, 'L');
    shortRecord.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), shortBytes);
    Dispatch(shortRecord);
    ASSERT_EQ(m_spi.calls.size(), 1u);
    EXPECT_STREQ(m_spi.calls[0].As<CFTDKorvRspOrderInsertField>().UserCustom, "custom");
    EXPECT_EQ(m_spi.calls[0].As<CFTDKorvRspOrderInsertField>().UserOrderLocalID, 0);

    // The second record claims more bytes than the package has: the first is the last one.
    m_spi.calls.clear();
    TFtdcPackage p = Package(0x5019, 'L');
    p.Add(FieldIdOf<CFTDKorvRspOrderInsertField>(), WireOf(OrderAnswer(1)));
    // After the encoded package, a field header is appended that claims 88 bytes while only 10
    // follow.
    TBytes bytes = EncodeFtdc(p);
    AppendBe16(bytes, FieldIdOf<CFTDKorvRspOrderInsertField>());
    AppendBe16(bytes, 88);
    bytes.insert(bytes.end(), 10, 0x41);
    // The header's content length at offset 4 is patched to the real body size, the total minus
    // the 32-byte header, so the package still validates.
    PutBe16(bytes.data() + 4, static_cast<uint16_t>(bytes.size() - 32));
    CReceived overrun(bytes);
    ASSERT_GT(overrun.Valid(), 0);
    m_engine->DispatchPackage(overrun.Get(), 1);
    ASSERT_EQ(m_spi.calls.size(), 1u);
    EXPECT_TRUE(m_spi.calls[0].isLast);
    EXPECT_EQ(m_spi.calls[0].As<CFTDKorvRspOrderInsertField>().UserOrderLocalID, 1);
}

// The dispatch says whether it delivered: every package it takes, known TID or not, until
// Release begins; from then on none, and no callback starts.
TEST_F(DispatchTest, DispatchSaysWhetherItDeliveredAndDeliversNothingOnceReleaseBegan) {
    // An order return on topic 2 is delivered. 0x5018 has no handler, yet the dispatch still
    // answers 1.
    TFtdcPackage order = Package(0x5040, 'L', 0, 7, 2);
    order.Add(FieldIdOf<CFTDKorvOrderField>(), WireOf(CFTDKorvOrderField()));
    EXPECT_EQ(Dispatch(order, 2), 1);
    EXPECT_EQ(Dispatch(Package(0x5018), 2), 1);
    const size_t calls = m_spi.calls.size();
    EXPECT_EQ(calls, 3u);   // OnPackageStart, OnRtnOrder, OnPackageEnd
    // Once Release has begun, the same package answers 0 and starts no callback.
    m_engine->BeginRelease();
    EXPECT_EQ(Dispatch(order, 2), 0);
    EXPECT_EQ(m_spi.calls.size(), calls);
}

TEST_F(DispatchTest, HostileContentUnderEveryTidNeverCrashes) {
    OpenLog();
    // The seed is fixed, so every run feeds the same bytes.
    std::mt19937 random(12345);
    std::vector<uint32_t> tids;
    // These TIDs cover the response range and the DS range with a margin on each side. Each gets
    // four rounds, alternating chain 'C' and 'L', on a random topic.
    for (uint32_t tid = 0x4ff0; tid <= 0x5120; tid++) {
        tids.push_back(tid);
    }
    for (uint32_t tid = 0x5ff0; tid <= 0x6010; tid++) {
        tids.push_back(tid);
    }
    for (uint32_t tid : tids) {
        for (int round = 0; round < 4; round++) {
            // Random records with FieldIDs near the real ones and sizes that may lie.
            TBytes bytes(32 + random() % 600);
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(random());
            }
            // FieldIDs from 0x3000 to 0x311F are planted at random steps. The length words after
            // them stay random and may point past the package.
            for (size_t at = 32; at + 4 <= bytes.size(); at += 4 + random() % 200) {
                PutBe16(bytes.data() + at, static_cast<uint16_t>(0x3000 + random() % 0x120));
            }
            TFtdcHeader header;
            header.transactionId = tid;
            header.chain = round % 2 ? 'L' : 'C';
            // The content length is set to the true body size, which is at most 599 bytes and fits
            // in 16 bits, so every package passes validation.
            header.contentLength = static_cast<uint16_t>(bytes.size() - 32);
            const TBytes head = EncodeFtdcHeader(header);
            std::copy(head.begin(), head.end(), bytes.begin());
            CReceived received(bytes);
            ASSERT_GT(received.Valid(), 0);
            m_engine->DispatchPackage(received.Get(), static_cast<int>(random()));
        }
    }
    // A package that never passed validation has no header: nothing happens.
    varno_nkt::CFTDCPackage bare;
    m_engine->DispatchPackage(&bare, 1);
    m_engine->DispatchPackage(nullptr, 1);
    SUCCEED();
}

} // namespace
