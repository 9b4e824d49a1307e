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

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = ::testing::TempDir() + "korv_dispatch_" + std::to_string(getpid()) + "_";
        m_engine = new CFtdcUserApiImpl(new varno_nkt::CSelectReactor(), m_dir.c_str(), "TraderApi",
                                        false);
        m_engine->RegisterSpi(&m_spi);
    }
    void TearDown() override {
        m_engine->Release();
        unlink(LogPath().c_str());
        unlink((m_dir + "TraderApiresume.con").c_str());
    }
    std::string LogPath() const { return m_dir + "responses.log"; }
    void OpenLog() {
        unlink(LogPath().c_str());
        ASSERT_EQ(m_engine->OpenResponseLog(LogPath().c_str()), 0);
    }
    void Dispatch(const TFtdcPackage& package, int topic = 1) {
        CReceived received(package);
        ASSERT_GT(received.Valid(), 0);
        m_engine->DispatchPackage(received.Get(), topic);
    }

    static CFTDKorvRspOrderInsertField OrderAnswer(int localId) {
        CFTDKorvRspOrderInsertField r;
        strcpy(r.InvestorID, "inv");
        r.UserOrderLocalID = localId;
        return r;
    }

    std::string m_dir;
    CFtdcUserApiImpl* m_engine = nullptr;
    CRecordingSpi m_spi;
};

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
    EXPECT_EQ(m_spi.calls[0].topic, 3);
    EXPECT_EQ(m_spi.calls[0].sequenceNo, 41);
    EXPECT_EQ(m_spi.calls[1].topic, 3);
    EXPECT_EQ(m_spi.calls[2].sequenceNo, 42);
    EXPECT_FALSE(m_spi.calls[3].hasRecord);
    EXPECT_TRUE(m_spi.calls[3].hasInfo);
    EXPECT_EQ(m_spi.calls[3].errorMsg, "rejected");
    EXPECT_EQ(m_spi.calls[8].sequenceNo, 43);
}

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
        TFtdcPackage p = Package(tid, 'L', 1);
        p.Add(0x3000, InfoBytes(1, "x"));
        p.Add(FieldIdOf<CFTDKorvOrderField>(), WireOf(CFTDKorvOrderField()));
        Dispatch(p);
    }
    EXPECT_TRUE(m_spi.calls.empty());
    EXPECT_EQ(ReadFile(LogPath()), "");
}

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

// Every TID of the callback list reaches its own callback with its record, bracketed by shape.
TEST_F(DispatchTest, EveryListedTidReachesItsCallback) {
    struct TRow {
        const char* name;
        uint32_t tid;
        uint16_t fieldId;  // 0: no record
        bool bracketed;
    };
    const TRow rows[] = {
#define KORV_SPI_RSP(Name, Record, Tid) {#Name, Tid, FieldIdOf<Record>(), false},
#define KORV_SPI_RTN(Name, Record, Tid) {#Name, Tid, FieldIdOf<Record>(), true},
#define KORV_SPI_ERRRTN(Name, Record, Tid) {#Name, Tid, FieldIdOf<Record>(), true},
#define KORV_SPI_INFO(Name, Tid) {#Name, Tid, 0, false},
#include "korvuserapi/UserSpiCallbacks.def"
#undef KORV_SPI_RSP
#undef KORV_SPI_RTN
#undef KORV_SPI_ERRRTN
#undef KORV_SPI_INFO
    };
    for (const TRow& row : rows) {
        // The certificate answer has its own handler (its own tests).
        if (row.tid == 0x6002) {
            continue;
        }
        m_spi.calls.clear();
        TFtdcPackage p = Package(row.tid, 'L', 3);
        if (row.fieldId != 0) {
            // A record of the right FieldID, all zero bytes: every record decodes from them.
            p.Add(row.fieldId, TBytes(1, 0));
        }
        Dispatch(p);
        std::vector<std::string> expected;
        if (row.bracketed) {
            expected = {"OnPackageStart", row.name, "OnPackageEnd"};
        } else {
            expected = {row.name};
        }
        EXPECT_EQ(m_spi.Names(), expected) << row.name;
        if (row.fieldId != 0 && m_spi.calls.size() >= 1) {
            EXPECT_TRUE(m_spi.calls[row.bracketed ? 1 : 0].hasRecord) << row.name;
        }
    }
}

TEST_F(DispatchTest, ShortAndOverrunningRecordsNeverReadPastThePackage) {
    // A record shorter than its description is decoded as far as it goes, the rest zero.
    CFTDKorvRspOrderInsertField full = OrderAnswer(0x01020304);
    strcpy(full.UserCustom, "custom");
    TBytes shortBytes = WireOf(full);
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
    TBytes bytes = EncodeFtdc(p);
    AppendBe16(bytes, FieldIdOf<CFTDKorvRspOrderInsertField>());
    AppendBe16(bytes, 88);
    bytes.insert(bytes.end(), 10, 0x41);
    PutBe16(bytes.data() + 4, static_cast<uint16_t>(bytes.size() - 32));
    CReceived overrun(bytes);
    ASSERT_GT(overrun.Valid(), 0);
    m_engine->DispatchPackage(overrun.Get(), 1);
    ASSERT_EQ(m_spi.calls.size(), 1u);
    EXPECT_TRUE(m_spi.calls[0].isLast);
    EXPECT_EQ(m_spi.calls[0].As<CFTDKorvRspOrderInsertField>().UserOrderLocalID, 1);
}

TEST_F(DispatchTest, HostileContentUnderEveryTidNeverCrashes) {
    OpenLog();
    std::mt19937 random(12345);
    std::vector<uint32_t> tids;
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
            for (size_t at = 32; at + 4 <= bytes.size(); at += 4 + random() % 200) {
                PutBe16(bytes.data() + at, static_cast<uint16_t>(0x3000 + random() % 0x120));
            }
            TFtdcHeader header;
            header.transactionId = tid;
            header.chain = round % 2 ? 'L' : 'C';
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
