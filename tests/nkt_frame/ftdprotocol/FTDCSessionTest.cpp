// What an FTDC session hands its response handler when no subscriber takes a package: early
// revisions, newer versions and long headers in version-10 form, unconvertible packages as a
// malformed end; and what it publishes once the peer is known to speak an early revision.
#include "ftdprotocol/FTDCSession.h"

#include "EarlyRevisionKit.h"
#include "FtdcTestKit.h"
#include "nkt_frame/network/FakeChannel.h"
#include "nkt_frame/network/ReactorDrain.h"
#include "support/ReportCapture.h"

#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"
#include "network/Session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace varno_nkt;
using korv_test::Bytes;
using korv_test::Converted;
using korv_test::Early20;
using korv_test::Frame;
using korv_test::TwoRecords;

namespace {

class CCallback : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CSession*, int, int) override {}
    std::vector<int> reasons;
};

// Keeps the bytes of every package it is handed: header and records.
class CBytesHandler : public CFtdcRspCallback {
public:
    int HandleResponse(CFTDCPackage* package, CFTDCSession*) override {
        packages.emplace_back(package->Address(), static_cast<size_t>(package->Length()));
        return 0;
    }
    std::vector<std::string> packages;
};

// A package of the given version and header length: type 'O', TID 0x5019, series 1, number 7,
// request id 3, SessionID 0x11223344, then 0xEE beyond the first 32 header bytes, two records.
std::string WithHeader(int version, int headerLength) {
    std::string h =
        Bytes({version, 'O',  headerLength, 'L',  0x00, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x50,
               0x19,    0x00, 0x00,         0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x11, 0x22,
               0x33,    0x44, 0x00,         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    h += std::string(static_cast<size_t>(headerLength) - 32, '\xEE');
    return h + TwoRecords();
}

// Early20 numbered n.
std::string Early20Numbered(int n) {
    std::string p = Early20();
    p[11] = static_cast<char>(n);
    return p;
}

std::string ConvertedNumbered(int n) {
    std::string p = Converted();
    p[15] = static_cast<char>(n);
    return p;
}

std::string Hex8(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

class FTDCSessionTest : public ::testing::Test {
protected:
    CSelectReactor reactor{false};
    korv_test::CReactorDrain drain{&reactor};
    korv_test::TFakeChannelLog log;
    CCallback callback;
    CBytesHandler handler;
    korv_test::CFakeChannel* channel = new korv_test::CFakeChannel(&log);
    CFTDCSession* session = nullptr;

    void SetUp() override {
        session = new CFTDCSession(&reactor, CChannelHandOver(channel));
        session->SetCallback(&callback);
        session->SetRspHandler(&handler);
    }
    // Serves the session's end event, after which it has deleted itself.
    void End() {
        drain.Drain();
        session = nullptr;
    }
    void TearDown() override { delete session; }
};

} // namespace

// No subscriber on series 1: both early packages reach the handler as version 10 with type 'E'
// and their records; the first makes the session an old peer, and each report is made once.
TEST_F(FTDCSessionTest, EarlyPackagesReachTheResponseHandlerInVersion10) {
    korv_test::CReportCapture reports;
    EXPECT_FALSE(session->IsOldPeer());
    channel->input = Frame(Early20Numbered(7)) + Frame(Early20Numbered(8));
    session->HandleInput();

    ASSERT_EQ(handler.packages.size(), 2u);
    EXPECT_EQ(handler.packages[0], ConvertedNumbered(7));
    EXPECT_EQ(handler.packages[1], ConvertedNumbered(8));
    EXPECT_EQ(handler.packages[0].substr(32), TwoRecords());
    EXPECT_TRUE(session->IsOldPeer());
    EXPECT_FALSE(session->IsDisconnecting());

    const std::string id = Hex8(session->GetSessionID());
    EXPECT_EQ(reports.Starting("nkt_frame 5 client using old vimbra api."),
              (std::vector<std::string>{"nkt_frame 5 client using old vimbra api. sessionId [0x" +
                                        id + "]. Handler[RspHandler]"}));
    std::vector<std::string> converted = reports.Starting(
        "nkt_frame 5 varno_nkt::FtdcPackageVersionTrans::ExecUpFtdcPackageChange, receive vimbra");
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_NE(converted[0].find("pkg version[1], SessionId[0x" + id + "]"), std::string::npos)
        << converted[0];
}

// Newer versions and longer version-10 headers come up with a 32-byte header: its first 32 bytes,
// version 10, the same records. None of them marks an old peer.
TEST_F(FTDCSessionTest, NewerVersionsAndLongHeadersReachTheHandlerWithA32ByteHeader) {
    struct TCase {
        int version;
        int headerLength;
    };
    for (TCase c : {TCase{10, 32}, TCase{10, 40}, TCase{12, 32}, TCase{12, 40}, TCase{255, 255}}) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.headerLength));
        korv_test::CReportCapture reports;
        korv_test::TFakeChannelLog caseLog;
        auto* caseChannel = new korv_test::CFakeChannel(&caseLog);
        caseChannel->input = Frame(WithHeader(c.version, c.headerLength));
        CBytesHandler caseHandler;
        auto* caseSession = new CFTDCSession(&reactor, CChannelHandOver(caseChannel));
        caseSession->SetRspHandler(&caseHandler);
        caseSession->HandleInput();

        std::string expected = WithHeader(c.version, c.headerLength).substr(0, 32) + TwoRecords();
        expected[0] = 10;
        expected[2] = 32;
        ASSERT_EQ(caseHandler.packages.size(), 1u);
        EXPECT_EQ(caseHandler.packages[0], expected);
        EXPECT_FALSE(caseSession->IsOldPeer());
        EXPECT_FALSE(caseSession->IsDisconnecting());
        delete caseSession;
    }
}

// Packages that passed validation and then do not hold what their header declares: the handler
// never sees them and the session ends as on any malformed FTDC package.
TEST_F(FTDCSessionTest, UnconvertiblePackageEndsTheSessionWith0xA001) {
    for (bool early : {true, false}) {
        SCOPED_TRACE(early ? "early" : "newer");
        korv_test::CReportCapture reports;
        korv_test::TFakeChannelLog caseLog;
        CCallback caseCallback;
        CBytesHandler caseHandler;
        auto* caseSession =
            new CFTDCSession(&reactor, CChannelHandOver(new korv_test::CFakeChannel(&caseLog)));
        caseSession->SetCallback(&caseCallback);
        caseSession->SetRspHandler(&caseHandler);

        korv_test::CReceivedPackage received(early ? Early20() : WithHeader(12, 40));
        if (early) {
            ASSERT_GT(received.ValidAsRevision(early_revision::EARLY_REVISION_VIMBRA), 0);
            received.Truncate(30);
        } else {
            ASSERT_GT(received.ValidPackage(), 0);
            received.Truncate(50);
        }
        EXPECT_LT(caseSession->HandlePackage(&received, caseSession->GetFTDCProtocol()), 0);

        EXPECT_TRUE(caseHandler.packages.empty());
        EXPECT_FALSE(caseSession->IsOldPeer());
        EXPECT_TRUE(caseSession->IsDisconnecting());
        EXPECT_TRUE(caseLog.disconnected);
        EXPECT_EQ(reports
                      .Starting("nkt_frame 3 varno_nkt::CFTDCSession::HandlePackage, package not "
                                "convertible to version 10")
                      .size(),
                  1u);
        drain.Drain();
        EXPECT_EQ(caseCallback.reasons, std::vector<int>{0xA001});
    }
}

// A series published before the peer showed its early revision keeps version 10; one published
// after goes out in the 20-byte form, numbered from 1, with the same records.
TEST_F(FTDCSessionTest, OldPeerIsPublishedTheEarlyForm) {
    korv_test::CReportCapture reports;
    CCachedFlow flow(false, 0, 65536, 4);
    // As the engine appends it: type, content length, series and number not yet filled in.
    std::string request = Converted();
    request[1] = 0;
    request[5] = 0;
    request[7] = 0;
    request[15] = 0;
    flow.Append(request.data(), static_cast<int>(request.size()));

    session->Publish(&flow, 2, 0);
    channel->input = Frame(Early20());
    session->HandleInput();
    ASSERT_TRUE(session->IsOldPeer());
    session->Publish(&flow, 1, 0);
    EXPECT_EQ(reports.Starting("FTDCSession 5 varno_nkt::CFTDCSession::Publish").size(), 2u);
    EXPECT_NE(reports.Starting("FTDCSession 5 varno_nkt::CFTDCSession::Publish")[1].find(
                  "subjectId[0x00000001], startId[0], isOldSession [1]"),
              std::string::npos);

    session->Disconnect(0);
    std::string modern = request;
    modern[5] = 0x0E;
    modern[7] = 2;
    modern[15] = 1;
    std::vector<std::string> sent = korv_test::Contents(log.written);
    ASSERT_EQ(sent.size(), 2u);
    // The map decides which series goes first.
    if (sent[0][2] != 0x01) {
        std::swap(sent[0], sent[1]);
    }
    EXPECT_EQ(sent[0], Bytes({0x01, 0x00}) + Early20Numbered(1));
    EXPECT_EQ(sent[1], Bytes({0x01, 0x00}) + modern);
    End();
    EXPECT_EQ(callback.reasons, std::vector<int>{0});
}
