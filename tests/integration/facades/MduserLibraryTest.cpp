// The market-data library end to end, through its shared library, against the loopback test front.
#include "DepthRecord.h"
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "ReadmeCommand.h"
#include "support/StdoutCapture.h"
#include "support/FrontProcess.h"
#include "support/FrontTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korv_test {
namespace {

// Each callback becomes a note in the waiter, with a detail text the tests compare. Waits are by
// note name and, where given, by how many notes of it have come.
class CMduserEvents : public CKorvFtdcMduserSpi {
public:
    CEventWaiter events;

    void OnFrontConnected() override { events.Note("OnFrontConnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField* i, int n,
                        bool) override {
        // The detail is the error ID, or -1 when no info came, then the request ID. A successful
        // login with request 4 gives "0 4".
        events.Note("OnRspUserLogin", std::to_string(i ? i->ErrorID : -1) + " " +
                                          std::to_string(n));
    }
    void OnRspSubMarketData(CFTDKorvSubMarketDataField* p, CFTDKorvRspInfoField*, int n,
                            bool) override {
        events.Note("OnRspSubMarketData", std::string(p ? p->StockCode : "-") + " " +
                                              std::to_string(n));
    }
    // The "depth record" note is made before the OnRtnDepthMarketData note. So once a test's wait
    // for the latter returns, the record's fields can already be read.
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField* p) override {
        if (p != nullptr) {
            // LastPrice goes through std::to_string, so it carries six decimals, e.g. "0.000000".
            events.Note("depth record", std::string(p->TradingDay) + " " + p->ExchangeID + " " +
                                            p->StockCode + " " + std::to_string(p->LastPrice));
        }
        events.Note("OnRtnDepthMarketData", p ? p->StockCode : "-");
    }
};

class MduserLibraryTest : public CFrontTest {
protected:
    CMduserEvents spi;
};

TEST_F(MduserLibraryTest, LogsInWithoutTerminalInformationSubscribesAndReceivesDepthData) {
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribeMarketDataTopic(100, 0);
    char instrument[] = "10000001";
    char* instruments[] = {instrument};
    // Without a session the instrument list is kept back, while the record request fails.
    EXPECT_EQ(api->SubMarketData(instruments, 1, 2), 0);
    CFTDKorvSubMarketDataField sub;
    std::strcpy(sub.StockCode, "10000002");
    EXPECT_EQ(api->ReqSubMarketData(&sub, 3), -1);
    // Init comes only after the requests above, so both of them were made while no session
    // existed.
    api->Init();
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));

    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "md");
    EXPECT_EQ(api->ReqUserLogin(&login, 4), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    EXPECT_EQ(spi.events.Detail("OnRspUserLogin"), "0 4");
    // The login is the only request: no terminal-information package went before it.
    EXPECT_EQ(front.Stat("requests"), 1);

    EXPECT_EQ(api->ReqSubMarketData(&sub, 5), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspSubMarketData"));
    EXPECT_EQ(spi.events.Detail("OnRspSubMarketData"), "10000002 5");
    // A list is answered with its instruments and the request ID it was given.
    char first[] = "110000011";
    char second[] = "210000013";
    char* list[] = {first, second};
    EXPECT_EQ(api->SubMarketData(list, 2, 7), 0);
    // Three answers in all: one for the record request at request 5, and one for each of the two
    // list entries.
    ASSERT_TRUE(spi.events.Wait("OnRspSubMarketData", 3));
    EXPECT_EQ(spi.events.Detail("OnRspSubMarketData"), "10000013 7");
    // The list kept back before Init adds no answer of its own to this count.
    EXPECT_EQ(spi.events.Count("OnRspSubMarketData"), 3);

    // Topic 100 matches the one subscribed above, and the command asks for one record.
    ASSERT_TRUE(front.Command(std::string("publish 100 0x50c8 1 0x30d1 ") + kDepthBytes));
    ASSERT_TRUE(spi.events.Wait("OnRtnDepthMarketData"));
    EXPECT_EQ(spi.events.Detail("OnRtnDepthMarketData"), "10000001");
    api->Release();
}

// Two runs of a market-data program with one flow folder, each against a freshly started front:
// the second one's stored count lies above the new front's sequence numbers.
TEST_F(MduserLibraryTest, EachRunWithTheSameFlowFolderHearsItsOwnFront) {
    // The second run publishes fewer records than the first.
    for (int published : {3, 2}) {
        SCOPED_TRACE("run publishing " + std::to_string(published));
        CFrontProcess fresh;
        ASSERT_TRUE(fresh.Start()) << fresh.Output();
        std::string location = fresh.Location();
        // The callbacks are fresh for each run, so the counts of the first run do not carry into
        // the second. The fixture's spi is not used here.
        CMduserEvents events;
        // Both runs share one FlowPath(), so the second run starts with what the first left in
        // that folder.
        CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str());
        api->RegisterSpi(&events);
        api->RegisterFront(&location[0]);
        api->SubscribeMarketDataTopic(100, 1);
        api->Init();
        ASSERT_TRUE(events.events.Wait("OnFrontConnected"));
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "md");
        EXPECT_EQ(api->ReqUserLogin(&login, 1), 0);
        ASSERT_TRUE(events.events.Wait("OnRspUserLogin"));
        EXPECT_STREQ(api->GetTradingDay(), "20240105");
        EXPECT_TRUE(fresh.Command("publish 100 0x50c8 " + std::to_string(published) + " 0x30d1 " +
                                  kDepthBytes));
        // The test waits for exactly `published` depth callbacks. On failure it prints how many
        // came and the front's output.
        EXPECT_TRUE(events.events.Wait("OnRtnDepthMarketData", published, 5000))
            << events.events.Count("OnRtnDepthMarketData") << " of " << published << "\n"
            << fresh.Output();
        api->Release();
        // The count is checked again after Release: no extra record arrived between the wait and
        // the release.
        EXPECT_EQ(events.events.Count("OnRtnDepthMarketData"), published);
    }
}

// The README's depth record, sent as it stands there, arrives with the members it names.
TEST_F(MduserLibraryTest, TheReadmesDepthExampleArrivesAsTheReadmeSays) {
    const std::string command = ReadmeCommand("publish 100 0x50c8 ");
    ASSERT_FALSE(command.empty());
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribeMarketDataTopic(100, 2);
    api->Init();
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "md");
    EXPECT_EQ(api->ReqUserLogin(&login, 1), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    std::string reply;
    EXPECT_TRUE(front.Command(command, &reply));
    EXPECT_EQ(reply, "ok count=1");
    ASSERT_TRUE(spi.events.Wait("OnRtnDepthMarketData"));
    // The fields are the record's trading day, exchange ID, stock code and LastPrice, as the
    // README's example carries them.
    EXPECT_EQ(spi.events.Detail("depth record"), "20261215 1 10000001 0.000000");
    api->Release();
}

TEST_F(MduserLibraryTest, PrintsNoConnectionLines) {
    CStdoutCapture capture;
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    const bool up = spi.events.Wait("OnFrontConnected");
    // Release comes before Finish, so anything printed while the facade shuts down is captured
    // too.
    api->Release();
    const std::string out = capture.Finish();
    // The assertion waits until capture has ended, so its message can show what was printed.
    ASSERT_TRUE(up) << out;
    EXPECT_EQ(out.find("connected with"), std::string::npos) << out;
}

} // namespace
} // namespace korv_test
