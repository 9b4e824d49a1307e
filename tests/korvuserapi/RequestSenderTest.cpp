// The senders of an engine without session: results, request-log lines and refusals.
#include "korvuserapi/EngineProbe.h"

#include "event/SelectReactor.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace korv_test;

namespace {

// Fixture giving each test a fresh engine with a request log already open under a per-process
// temporary prefix; no test logs the engine in, so every sender runs its no-session path.
class RequestSender : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes from sharing a log or resume file, and the
        // trailing underscore makes m_dir a file-name prefix rather than a folder.
        m_dir = ::testing::TempDir() + "korv_sender_" + std::to_string(getpid()) + "_";
        m_engine = new CFtdcUserApiImpl(new varno_nkt::CSelectReactor(), m_dir.c_str(), "TraderApi",
                                        false);
        // A leftover log from an earlier run with the same prefix is removed first, so the line
        // comparisons see only what this test writes.
        unlink(LogPath().c_str());
        ASSERT_EQ(m_engine->OpenRequestLog(LogPath().c_str()), 0);
    }
    void TearDown() override {
        // The engine is ended through Release, never deleted here; afterwards the log and the
        // resume file the engine keeps under the prefix ("TraderApi" plus "resume.con") are
        // removed.
        m_engine->Release();
        unlink(LogPath().c_str());
        unlink((m_dir + "TraderApiresume.con").c_str());
    }
    std::string LogPath() const { return m_dir + "requests.log"; }

    std::string m_dir;
    CFtdcUserApiImpl* m_engine = nullptr;
};

// Each sender without a session returns -1 (the list subscriptions 0); only some of them leave a
// line, and fields the test never set are logged as empty values.
TEST_F(RequestSender, WithoutSessionRequestsFailAndOnlyLoggedOnesWriteTheirLine) {
    CFTDKorvReqOrderInsertField order;
    strcpy(order.UserCustom, "note");
    strcpy(order.InvestorID, "0001234567");
    order.ExchangeID = '1';
    strcpy(order.StockCode, "10000031");
    order.OrderType = '0';
    order.PriceType = '2';
    order.SubAcctNo = 3;
    order.UserOrderLocalID = 16909060;
    order.Volume = 10;
    // 0.1875 is exact in binary, so the log's six-decimal form is exactly 0.187500.
    order.Price = 0.1875;
    EXPECT_EQ(m_engine->ReqOrderInsert(&order, 1), -1);
    CFTDKorvReqQryOrderField query;
    // ReqQryOrder fails like the others but writes no line: the expected list has no entry for it.
    EXPECT_EQ(m_engine->ReqQryOrder(&query, 2), -1);
    CFTDKorvReqPasswordUpdateField password;
    strcpy(password.OldPassword, "old-secret");
    strcpy(password.NewPassword, "new-secret");
    // Both passwords are logged as empty values; the check at the end makes sure neither text
    // reaches the file.
    EXPECT_EQ(m_engine->ReqPasswordUpdate(&password, 3), -1);
    CFTDKorvDSOfflineInfoField offline;
    strcpy(offline.AppID, "app");
    EXPECT_EQ(m_engine->ReqDSOfflineInfo(&offline, 4), -1);
    // The paged list operations report nothing and log nothing; the plain one does.
    char instrument[] = "1600000";
    // The list takes non-const char*, so the instrument lives in a writable array rather than a
    // string literal.
    char* list[] = {instrument};
    EXPECT_EQ(m_engine->SubMarketData(list, 1, 5), 0);
    EXPECT_EQ(m_engine->UnSubMarketData(list, 1, 6), 0);
    CFTDKorvSubMarketDataField sub;
    sub.ExchangeID = '1';
    strcpy(sub.StockCode, "600000");
    EXPECT_EQ(m_engine->ReqSubMarketData(&sub, 7), -1);

    // Lines come in call order, each after a leading comma: the sender's name, its return value,
    // then the record type and its fields as name,value pairs; the order record ends with a
    // trailing comma, the market-data one does not.
    const std::vector<std::string> expected = {
        ",ReqOrderInsert,-1,[CFTDKorvReqOrderInsertField,UserCustom,note,InvestorID,0001234567,"
        "ExchangeID,1,StockCode,10000031,OrderType,0,PriceType,2,SubAcctNo,3,UserOrderLocalID,"
        "16909060,Volume,10,Price,0.187500,]",
        ",ReqPasswordUpdate,-1,[CFTDKorvReqPasswordUpdateField,OldPassword,,NewPassword,]",
        ",ReqDSOfflineInfo,-1,[CFTDKorvDSOfflineInfoField,AppID,app,InvestorID,,InvestorTel,]",
        ",ReqSubMarketData,-1,[CFTDKorvSubMarketDataField,ExchangeID,1,StockCode,600000]",
    };
    EXPECT_EQ(LogLines(LogPath()), expected);
    EXPECT_EQ(ReadFile(LogPath()).find("secret"), std::string::npos);
}

// A null record is refused before any line is written: -1 for the record senders, 0 for the list
// subscription even with a count of 3, and the log stays empty.
TEST_F(RequestSender, ANullRecordIsRefusedWithoutALine) {
    EXPECT_EQ(m_engine->ReqOrderInsert(nullptr, 1), -1);
    EXPECT_EQ(m_engine->ReqQryTrade(nullptr, 1), -1);
    EXPECT_EQ(m_engine->SubMarketData(nullptr, 3, 1), 0);
    EXPECT_EQ(ReadFile(LogPath()), "");
}

// A reopen to a path under a missing folder returns -1 and prints its refusal to standard output,
// which RunInChild captures; the child exits 0 only if the reopen failed, then sends an order
// action.
TEST_F(RequestSender, AFailedReopenLeavesTheLogClosed) {
    const std::string bad = m_dir + "missing_dir/requests.log";
    const TChildResult child = RunInChild([&] {
        const int reopened = m_engine->OpenRequestLog(bad.c_str());
        CFTDKorvReqOrderActionField action;
        m_engine->ReqOrderAction(&action, 1);
        korv_test::ExitChild(reopened == -1 ? 0 : 1);
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out, "Can't open request log file [" + bad + "]\n");
    // The child's request went nowhere: the old file was closed before the open failed.
    EXPECT_EQ(ReadFile(LogPath()), "");
}

// Without certification the proxy operations return -3 and each prints one line naming itself,
// writing nothing to the request log; the child's exit status carries both return codes.
TEST_F(RequestSender, ProxyOperationsOfAnUncertifiedEngineAreRefused) {
    const TChildResult child = RunInChild([&] {
        CFTDKorvDSProxySubmitDataField submit;
        CFTDKorvDSProxyCheckUserInfoField check;
        CFTDKorvDSProxyUserCertInField in;
        CFTDKorvDSProxyUserCertOutField out;
        const int submitted = m_engine->ReqDSProxySubmitInfo(&submit, 1);
        const int registered = m_engine->RegisterDSProxyUserCert(&check, &in, &out, 0);
        korv_test::ExitChild(submitted == -3 && registered == -3 ? 0 : 1);
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out,
              "CFtdcUserApiImpl::ReqDSProxySubmitInfo, local Api not certficate.\n"
              "CFtdcUserApiImpl::RegisterDSProxyUserCert, local Api not certficate.\n");
    EXPECT_EQ(ReadFile(LogPath()), "");
}

} // namespace
