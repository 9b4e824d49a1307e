// The trading library end to end, through its shared library, against the loopback test front.
#include "EventWaiter.h"
#include "KorvFtdcTraderApi.h"
#include "support/StdoutCapture.h"
#include "support/FrontProcess.h"
#include "support/FrontTest.h"
#include "support/WireRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace korv_test {
namespace {

std::string Info(const CFTDKorvRspInfoField* p) {
    return p == nullptr ? "null" : std::to_string(p->ErrorID);
}

class CTraderEvents : public CKorvFtdcTraderSpi {
public:
    CEventWaiter events;
    // When set, the login callback notes the trading day that the facade gives at that moment.
    std::atomic<CKorvFtdcTraderApi*> api{nullptr};

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnQryFrontConnected() override { events.Note("OnQryFrontConnected"); }
    void OnFrontDisconnected(int) override { events.Note("OnFrontDisconnected"); }
    void OnQryFrontDisconnected(int) override { events.Note("OnQryFrontDisconnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField* p, CFTDKorvRspInfoField* i, int n,
                        bool) override {
        if (CKorvFtdcTraderApi* facade = api.load()) {
            events.Note("day in login callback", facade->GetTradingDay());
        }
        events.Note("OnRspUserLogin",
                    Info(i) + " " + std::to_string(n) + " " + (p ? p->TradingDay : "-"));
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField* p, CFTDKorvRspInfoField* i, int n,
                             bool) override {
        events.Note("OnRspQueryUserLogin",
                    Info(i) + " " + std::to_string(n) + " " + (p ? p->UserID : "-"));
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField* i, int n,
                          bool) override {
        events.Note("OnRspOrderInsert", Info(i) + " " + std::to_string(n));
    }
    void OnRspQryOrder(CFTDKorvOrderField*, CFTDKorvRspInfoField* i, int n, bool) override {
        events.Note("OnRspQryOrder", Info(i) + " " + std::to_string(n));
    }
    void OnRspError(CFTDKorvRspInfoField* i, int n, bool) override {
        events.Note("OnRspError", Info(i) + " " + std::to_string(n));
    }
    void OnRtnOrder(CFTDKorvOrderField* p) override {
        events.Note("OnRtnOrder", p ? p->UserCustom : "-");
    }
};

class TraderLibraryTest : public CFrontTest {
protected:
    std::vector<std::string> FrontOptions() const override {
        return {"--trading-day", "20261215"};
    }
    CKorvFtdcTraderApi* Create(bool withQueryFront) {
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        if (withQueryFront) {
            api->RegisterQryFront(&address[0]);
        }
        api->Init();
        return api;
    }
    static int Login(CKorvFtdcTraderApi* api) {
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        std::strcpy(login.Password, "p1");
        return api->ReqUserLogin(&login, 7);
    }

    // The TradingDay of the last login request of this TID that the front read.
    std::string SentTradingDay(uint32_t tid) {
        std::string reply;
        TFtdcPackage package;
        if (!front.Command("last " + std::to_string(tid), &reply) ||
            !DecodeFtdc(FromHex(reply.substr(3)), package, nullptr)) {
            return "?";
        }
        const TFieldRecord* record = package.Find(wire::kFidReqUserLogin);
        if (record == nullptr) {
            return "?";
        }
        TReqUserLogin login;
        if (!DecodeReqUserLogin(record->data, login)) {
            return "?";
        }
        return login.texts[kLoginTradingDay];
    }

    CTraderEvents spi;
};

TEST_F(TraderLibraryTest, TradingLoginChainsTheQueryLoginAndEachEngineAnswersItsRequests) {
    CKorvFtdcTraderApi* api = Create(true);
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected"));
    EXPECT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    EXPECT_EQ(spi.events.Detail("OnRspUserLogin"), "0 7 20261215");
    // The facade logs the query engine in by itself, with request ID 1 and the saved user.
    ASSERT_TRUE(spi.events.Wait("OnRspQueryUserLogin"));
    EXPECT_EQ(spi.events.Detail("OnRspQueryUserLogin"), "0 1 u1");
    EXPECT_EQ(front.Stat("logins"), 2);

    CFTDKorvReqOrderInsertField order;
    std::strcpy(order.StockCode, "10000001");
    order.Volume = 1;
    EXPECT_EQ(api->ReqOrderInsert(&order, 21), 0);
    CFTDKorvReqQryOrderField query;
    EXPECT_EQ(api->ReqQryOrder(&query, 22), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspOrderInsert"));
    ASSERT_TRUE(spi.events.Wait("OnRspQryOrder"));
    EXPECT_EQ(spi.events.Detail("OnRspOrderInsert"), "0 21");
    EXPECT_EQ(spi.events.Detail("OnRspQryOrder"), "0 22");
    EXPECT_EQ(front.Stat("sessions"), 2);
    api->Release();
}

// A new user's first login against the bundled front: the facade knows the trading day from the
// login callback on, keeps it in the resume file and hands it to the chained query login.
TEST_F(TraderLibraryTest, LoginsTradingDayIsKnownFromTheCallbackOn) {
    spi.api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    CKorvFtdcTraderApi* api = spi.api;
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->RegisterQryFront(&address[0]);
    api->Init();
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected"));
    EXPECT_STREQ(api->GetTradingDay(), "");
    EXPECT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    EXPECT_EQ(spi.events.Detail("OnRspUserLogin"), "0 7 20261215");
    EXPECT_EQ(spi.events.Detail("day in login callback"), "20261215");
    EXPECT_STREQ(api->GetTradingDay(), "20261215");
    EXPECT_EQ(flow.Read("TraderApiresume.con"), "1,20261215,1\n");
    ASSERT_TRUE(spi.events.Wait("OnRspQueryUserLogin"));
    EXPECT_EQ(SentTradingDay(wire::kTidReqQueryUserLogin), "20261215");
    api->Release();
}

// The private topic's counter file outlives a run; the next run meets a freshly started front
// whose sequence numbers lie below the stored count, and still receives what it publishes,
// whichever way it resumes.
TEST_F(TraderLibraryTest, SecondRunWithTheSameFlowFolderHearsAFreshFront) {
    for (int resumeType : {0, 1, 2}) {
        SCOPED_TRACE("resume type " + std::to_string(resumeType));
        const std::string type = "type" + std::to_string(resumeType) + "/";
        const std::string folder = flow.Path(type);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        for (int published : {3, 2}) {
            SCOPED_TRACE("run publishing " + std::to_string(published));
            CFrontProcess fresh;
            ASSERT_TRUE(fresh.Start({"--trading-day", "20261215"})) << fresh.Output();
            std::string location = fresh.Location();
            CTraderEvents events;
            CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(folder.c_str());
            api->RegisterSpi(&events);
            api->RegisterFront(&location[0]);
            api->SubscribePrivateTopic(resumeType);
            api->Init();
            ASSERT_TRUE(events.events.Wait("OnFrontConnected"));
            EXPECT_EQ(Login(api), 0);
            ASSERT_TRUE(events.events.Wait("OnRspUserLogin"));
            // UserCustom "order" (33 bytes): the rest of the order record is zero.
            EXPECT_TRUE(fresh.Command("publish 2 0x5040 " + std::to_string(published) +
                                      " 0x3040 6f72646572" + std::string(56, '0')));
            EXPECT_TRUE(events.events.Wait("OnRtnOrder", published, 5000))
                << events.events.Count("OnRtnOrder") << " of " << published << "\n"
                << fresh.Output();
            EXPECT_EQ(events.events.Detail("OnRtnOrder"), "order");
            api->Release();
            EXPECT_EQ(events.events.Count("OnRtnOrder"), published);
        }
        // The counter file counts what the second front sent.
        EXPECT_EQ(flow.Count(type + "Private.con"), 2);
    }
}

TEST_F(TraderLibraryTest, WithoutAQueryFrontQueriesFailAndTradingWorks) {
    CKorvFtdcTraderApi* api = Create(false);
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    EXPECT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    CFTDKorvReqQryOrderField query;
    EXPECT_EQ(api->ReqQryOrder(&query, 5), -1);
    CFTDKorvReqOrderInsertField order;
    EXPECT_EQ(api->ReqOrderInsert(&order, 6), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspOrderInsert"));
    EXPECT_EQ(spi.events.Count("OnQryFrontConnected"), 0);
    EXPECT_EQ(spi.events.Count("OnRspQueryUserLogin"), 0);
    EXPECT_EQ(front.Stat("logins"), 1);
    api->Release();
}

TEST_F(TraderLibraryTest, QueryFrontRegainedAfterALossLogsTheQueryEngineInAgain) {
    CKorvFtdcTraderApi* api = Create(true);
    ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected"));
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    Login(api);
    ASSERT_TRUE(spi.events.Wait("OnRspQueryUserLogin"));
    // Both sessions drop; the trading login is gone with its session, so the reconnected query
    // front sends no query login until the application logs in again.
    ASSERT_TRUE(front.Command("close"));
    ASSERT_TRUE(spi.events.Wait("OnFrontDisconnected"));
    ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected", 2, 30000));
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected", 2, 30000));
    EXPECT_EQ(spi.events.Count("OnRspQueryUserLogin"), 1);
    Login(api);
    ASSERT_TRUE(spi.events.Wait("OnRspQueryUserLogin", 2));
    EXPECT_EQ(front.Stat("logins"), 4);
    api->Release();
}

TEST_F(TraderLibraryTest, PrintsTheConnectionLines) {
    CStdoutCapture capture;
    CKorvFtdcTraderApi* api = Create(true);
    const bool up = spi.events.Wait("OnFrontConnected") && spi.events.Wait("OnQryFrontConnected");
    ASSERT_TRUE(front.Command("close"));
    const bool lost = spi.events.Wait("OnQryFrontDisconnected");
    api->Release();
    const std::string out = capture.Finish();
    ASSERT_TRUE(up && lost) << out;
    EXPECT_NE(out.find("connected with front\n"), std::string::npos) << out;
    EXPECT_NE(out.find("connected with qryfront\n"), std::string::npos) << out;
    EXPECT_NE(out.find("disconnected with qryfront,reason="), std::string::npos) << out;
}

} // namespace
} // namespace korv_test
