// The engine base against the loopback test front: connection callbacks, the dialog flows of each
// session, flow control over real answers, the logins on the wire, and both response roads.
#include "korvuserapi/BaseEngineKit.h"

#include "korvuserapi/Md5.h"
#include "korvuserapi/TerminalIdentity.h"
#include "support/FrontProcess.h"
#include "support/RawPeer.h"
#include "support/ReactorRunner.h"
#include "support/WireDecoder.h"
#include "support/WireRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>

using korv_test::CBaseTestEngine;
using korv_test::CFrontProcess;
using korv_test::TDispatched;
using korv_test::WaitFor;

namespace {

constexpr int kReconnectWaitMs = 15000;
// A client is connected before the front has made its session: each accept is held, so that a
// test which commands the front's sessions must wait for them.
const std::vector<std::string> kHeldAccepts{"--accept-delay", "100"};

// What the engine told its callback object, with hooks that run inside the callbacks.
class CRecordingSpi : public CKorvFtdcUserSpi {
public:
    void OnFrontConnected() override { Note("front connected"); }
    void OnQryFrontConnected() override { Note("qry front connected"); }
    void OnFrontDisconnected(int reason) override {
        if (onDisconnected) {
            onDisconnected();
        }
        Note("front disconnected", reason);
    }
    void OnQryFrontDisconnected(int reason) override { Note("qry front disconnected", reason); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        if (onLogin) {
            onLogin();
        }
        Note("login answered");
    }

    bool WaitCount(const std::string& event, int count, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return CountLocked(event) >= count; });
    }
    int Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(event);
    }
    int LastReason() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastReason;
    }

    std::function<void()> onDisconnected;
    std::function<void()> onLogin;

private:
    void Note(const std::string& event, int reason = -1) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        if (reason != -1) {
            m_lastReason = reason;
        }
        m_changed.notify_all();
    }
    int CountLocked(const std::string& event) const {
        int n = 0;
        for (const std::string& e : m_events) {
            n += e == event ? 1 : 0;
        }
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    int m_lastReason = -1;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EngineSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(front.Start(kHeldAccepts));
        char pattern[] = "/tmp/korv_sessionXXXXXX";
        flowPath = std::string(mkdtemp(pattern)) + "/";
    }
    void TearDown() override {
        for (CBaseTestEngine* engine : engines) {
            engine->Release();
        }
        std::system(("rm -rf " + flowPath).c_str());
    }

    // An engine on the front, registered and started; prepare runs before Init.
    CBaseTestEngine* Start(const std::string& name, CRecordingSpi& spi,
                           const std::function<void(CBaseTestEngine*)>& prepare = nullptr) {
        auto* engine = new CBaseTestEngine(flowPath, name);
        engines.push_back(engine);
        engine->RegisterSpi(&spi);
        std::string location = front.Location();
        engine->RegisterFront(&location[0]);
        if (prepare) {
            prepare(engine);
        }
        engine->Init(1);
        return engine;
    }

    // The last request of this TID as the front received it.
    korv_test::TFtdcPackage LastRequest(uint32_t tid) {
        std::string reply;
        korv_test::TFtdcPackage package;
        EXPECT_TRUE(front.Command("last " + std::to_string(tid), &reply)) << reply;
        std::string error;
        EXPECT_TRUE(korv_test::DecodeFtdc(korv_test::FromHex(reply.substr(3)), package, &error))
            << error;
        return package;
    }

    // Writes the package on the engine's socket as the front would frame it.
    void SendRaw(const korv_test::TFtdcPackage& package) {
        std::string hex;
        char digits[3];
        for (uint8_t byte : korv_test::FtdcFrame(package)) {
            snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        ASSERT_TRUE(front.Command("raw " + hex));
    }

    CFrontProcess front;
    std::string flowPath;
    std::vector<CBaseTestEngine*> engines;
};

CFTDKorvReqUserLoginField Decode(const korv_test::TFtdcPackage& package) {
    CFTDKorvReqUserLoginField login;
    const korv_test::TFieldRecord* record = package.Find(korv_test::wire::kFidReqUserLogin);
    EXPECT_NE(record, nullptr);
    if (record != nullptr) {
        FtdDescribe<CFTDKorvReqUserLoginField>().StreamToStruct(
            &login, reinterpret_cast<const char*>(record->data.data()),
            static_cast<int>(record->data.size()), false);
    }
    return login;
}

TEST_F(EngineSession, ConnectionCallbacksFollowTheEngineName) {
    struct TRow {
        const char* name;
        bool query;
    } rows[] = {{"TraderApi", false}, {"QryApi", true}, {"qryapi", false}, {"MduserApi", false}};
    for (const TRow& row : rows) {
        // Each row meets a front of its own. The front's session count is read by a command that
        // goes ahead of the end of a session the front has just closed, so on a shared front the
        // last row's closing session could stand for this row's, which is still held in the
        // accept delay, and the close would miss it.
        if (&row != &rows[0]) {
            front.Stop();
            ASSERT_TRUE(front.Start(kHeldAccepts)) << row.name;
        }
        CRecordingSpi spi;
        CBaseTestEngine* engine = Start(row.name, spi);
        const std::string kind = row.query ? "qry front" : "front";
        const std::string other = row.query ? "front" : "qry front";
        ASSERT_TRUE(spi.WaitCount(kind + " connected", 1)) << row.name;
        ASSERT_TRUE(front.WaitStat("sessions", 1)) << row.name;
        CFTDKorvReqQryOrderField query;
        EXPECT_EQ(engine->ReqQryOrder(&query, 1), 0) << row.name;

        ASSERT_TRUE(front.Command("close"));
        ASSERT_TRUE(spi.WaitCount(kind + " disconnected", 1)) << row.name;
        // The query may still be on its way out when the front closes: the loss shows as a
        // failed read or as a failed write.
        EXPECT_TRUE(spi.LastReason() == 0x1001 || spi.LastReason() == 0x1002)
            << row.name << ": " << spi.LastReason();
        // Until the next session there is no dialog flow.
        EXPECT_EQ(engine->ReqQryOrder(&query, 2), -1) << row.name;
        EXPECT_EQ(spi.Count(other + " connected"), 0) << row.name;
        EXPECT_EQ(spi.Count(other + " disconnected"), 0) << row.name;
        engines.pop_back();
        engine->Release();
    }
}

// The lost session's flows are gone by the time the application hears of the loss: a request
// made in the callback is refused, not accepted onto a flow that nothing sends any more.
TEST_F(EngineSession, RequestMadeInsideFrontDisconnectedIsRefusedNotLost) {
    // Hooks are in place before the engine's thread can call them.
    CRecordingSpi spi;
    std::atomic<CBaseTestEngine*> hooked{nullptr};
    std::atomic<int> inside{99};
    spi.onDisconnected = [&] {
        CFTDKorvReqOrderInsertField order;
        inside = hooked.load()->ReqOrderInsert(&order, 3);
    };
    CBaseTestEngine* engine = Start("TraderApi", spi, [&](CBaseTestEngine* e) { hooked = e; });
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    ASSERT_TRUE(front.WaitStat("sessions", 1));
    ASSERT_TRUE(front.Command("close"));
    ASSERT_TRUE(spi.WaitCount("front disconnected", 1));
    EXPECT_EQ(inside.load(), -1);
    CFTDKorvReqOrderInsertField order;
    EXPECT_EQ(engine->ReqOrderInsert(&order, 4), -1);
}

TEST_F(EngineSession, AnswersRetireRequestsAndAReconnectStartsAfresh) {
    CRecordingSpi spi;
    CBaseTestEngine* engine = Start("QryApi", spi);
    ASSERT_TRUE(spi.WaitCount("qry front connected", 1));
    // A window of 3 and no rate to speak of, so that seconds play no part.
    engine->SetFlowControl(4, 1000, 3);
    CFTDKorvReqQryOrderField query;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(engine->ReqQryOrder(&query, 10 * round + i), 0) << round << " " << i;
        }
        // Each answer (chain 'L' on topic 4) gives its place in the window back.
        ASSERT_TRUE(engine->WaitDispatched(0x5085, nullptr, 4, 3 * round + 2)) << round;
        ASSERT_TRUE(WaitFor([&] { return engine->FindSubscriber(4)->GetUnansweredCount() == 0; }));
    }

    ASSERT_TRUE(front.Command("withhold on"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(engine->ReqQryOrder(&query, 100 + i), 0);
    }
    EXPECT_EQ(engine->ReqQryOrder(&query, 103), -2);
    ASSERT_TRUE(front.WaitStat("withheld", 3));

    ASSERT_TRUE(front.Command("close"));
    ASSERT_TRUE(spi.WaitCount("qry front disconnected", 1));
    EXPECT_EQ(engine->ReqQryOrder(&query, 104), -1);
    ASSERT_TRUE(front.Command("withhold off"));
    ASSERT_TRUE(spi.WaitCount("qry front connected", 2, kReconnectWaitMs));
    EXPECT_EQ(engine->FindSubscriber(4)->GetUnansweredCount(), 0);
    EXPECT_EQ(engine->ReqQryOrder(&query, 105), 0);
    ASSERT_TRUE(engine->WaitDispatched(0x5085, nullptr, 4, 6));
    // The new session's flow starts at its first entry: nothing old is sent again.
    EXPECT_EQ(front.Stat("seqerrors"), 0);
    EXPECT_EQ(front.Stat("requests"), 10);
}

TEST_F(EngineSession, LoginsCarryTheSessionAddressAndTheMachinesMac) {
    ASSERT_TRUE(front.Command("loginroad dialog"));
    CRecordingSpi spi;
    CBaseTestEngine* trader = Start("TraderApi", spi);
    CBaseTestEngine* query = Start("QryApi", spi);
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    ASSERT_TRUE(spi.WaitCount("qry front connected", 1));

    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "trader01");
    strcpy(login.Password, "secret");
    ASSERT_EQ(trader->ReqUserLogin(&login, 21), 0);
    ASSERT_TRUE(spi.WaitCount("login answered", 1));
    korv_test::TFtdcPackage sent = LastRequest(0x5010);
    EXPECT_EQ(sent.header.requestId, 21u);
    EXPECT_EQ(sent.header.sequenceSeries, 1u);
    CFTDKorvReqUserLoginField record = Decode(sent);
    char digest[33];
    Md5HexString(digest, "trader01", "secret");
    EXPECT_STREQ(record.Password, digest);
    EXPECT_STREQ(record.IPAddress, "127.0.0.1");
    char mac[32] = {0};
    MacAddressOfLocalAddress("127.0.0.1", mac, sizeof mac);
    EXPECT_STREQ(record.MacAddress, mac);
    ASSERT_EQ(sent.Count(korv_test::wire::kFidDissemination), 2u);

    // The query login puts the session's address in place of the caller's.
    strcpy(login.IPAddress, "10.9.9.9");
    ASSERT_EQ(query->ReqQueryUserLogin(&login, 22), 0);
    ASSERT_TRUE(front.WaitStat("logins", 2));
    korv_test::TFtdcPackage queryLogin = LastRequest(0x5012);
    EXPECT_EQ(queryLogin.header.sequenceSeries, 4u);
    EXPECT_STREQ(Decode(queryLogin).IPAddress, "127.0.0.1");

    // An answer that came on a subscribed topic records nothing.
    EXPECT_STREQ(trader->GetTradingDay(), "");
    EXPECT_EQ(trader->FindSubscriber(1)->GetWindow(), 100);
}

TEST_F(EngineSession, LoginAnswerOnAnUnsubscribedTopicIsRecordedBeforeTheCallback) {
    ASSERT_TRUE(front.Command("rsptopic 9"));
    korv_test::TBytes answer = korv_test::CRecordWriter()
                                   .Text("20240108", 9)
                                   .Text("trader01", 16)
                                   .Char('1')
                                   .Text("09:15:00", 9)
                                   .Text("front", 61)
                                   .Text("20240108", 9)
                                   .Int(4)     // DataCenterID
                                   .Int(0)
                                   .Int(0)
                                   .Int(0)
                                   .Int(20)    // MaxOrderPerSecond
                                   .Int(50)    // MaxUnFinishedOrder
                                   .Int(0)
                                   .Int(0)
                                   .Bytes();
    std::string hex;
    char digits[3];
    for (uint8_t byte : answer) {
        snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    ASSERT_TRUE(front.Command("reply 0x5010 0x3012 " + hex));

    CRecordingSpi spi;
    std::atomic<CBaseTestEngine*> hooked{nullptr};
    std::string dayInCallback;
    std::string fileInCallback;
    int windowInCallback = 0;
    int perSecondInCallback = 0;
    int otherThreadResult = 99;
    spi.onLogin = [&] {
        CBaseTestEngine* engine = hooked.load();
        dayInCallback = engine->GetTradingDay();
        fileInCallback = ReadFile(flowPath + "TraderApiresume.con");
        windowInCallback = engine->FindSubscriber(1)->GetWindow();
        perSecondInCallback = engine->FindSubscriber(1)->GetPerSecond();
        // No engine lock is held here: another thread's request goes through.
        auto other = std::async(std::launch::async, [&] {
            CFTDKorvReqOrderInsertField order;
            return engine->ReqOrderInsert(&order, 31);
        });
        if (other.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            otherThreadResult = other.get();
        }
    };
    CBaseTestEngine* engine = Start("TraderApi", spi, [&](CBaseTestEngine* e) { hooked = e; });
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "trader01");
    ASSERT_EQ(engine->ReqUserLogin(&login, 30), 0);
    ASSERT_TRUE(spi.WaitCount("login answered", 1));
    TDispatched dispatched{};
    ASSERT_TRUE(engine->WaitDispatched(0x5011, &dispatched));
    EXPECT_EQ(dispatched.topic, 9);
    EXPECT_EQ(dayInCallback, "20240108");
    EXPECT_EQ(fileInCallback, "1,20240108,4\n");
    EXPECT_EQ(windowInCallback, 50);
    EXPECT_EQ(perSecondInCallback, 20);
    EXPECT_EQ(otherThreadResult, 0);
}

// A notice that names a dialog topic far ahead must not turn its answers into repeats.
TEST_F(EngineSession, DisseminationNeverSilencesADialogTopic) {
    CRecordingSpi spi;
    CBaseTestEngine* engine = Start("TraderApi", spi);
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    ASSERT_TRUE(front.WaitStat("sessions", 1));

    korv_test::TFtdcPackage notice;
    notice.header.transactionId = korv_test::wire::kTidDissemination;
    notice.Add(korv_test::wire::kFidDissemination, korv_test::DisseminationRecord(1, 0x7FFFFFFF));
    notice.Add(korv_test::wire::kFidDissemination, korv_test::DisseminationRecord(4, 0x7FFFFFFF));
    SendRaw(notice);
    ASSERT_TRUE(engine->WaitDispatched(0x5002));

    for (uint16_t topic : {uint16_t(1), uint16_t(4)}) {
        korv_test::TFtdcPackage answer;
        answer.header.transactionId = topic == 1 ? 0x5019 : 0x5085;
        answer.header.sequenceSeries = topic;
        answer.header.sequenceNo = 1;
        SendRaw(answer);
        EXPECT_TRUE(engine->WaitDispatched(answer.header.transactionId, nullptr, topic)) << topic;
    }
    EXPECT_EQ(spi.Count("front disconnected"), 0);
}

TEST_F(EngineSession, DisseminationAndDepthMarketDataFromTheWire) {
    CRecordingSpi spi;
    CBaseTestEngine* engine =
        Start("TraderApi", spi, [](CBaseTestEngine* e) { e->SubscribePrivateTopic(1); });
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    ASSERT_TRUE(front.WaitStat("sessions", 1));

    korv_test::TFtdcPackage notice;
    notice.header.transactionId = korv_test::wire::kTidDissemination;
    notice.header.sequenceSeries = 9;
    notice.Add(korv_test::wire::kFidDissemination, korv_test::DisseminationRecord(2, 42));
    SendRaw(notice);
    ASSERT_TRUE(engine->WaitDispatched(0x5002));

    // Topic 2 now takes 43 next; 42 counts as received already.
    for (uint32_t sequenceNo : {42u, 43u}) {
        korv_test::TFtdcPackage trade;
        trade.header.transactionId = sequenceNo == 42 ? 0x5040 : 0x5042;
        trade.header.sequenceSeries = 2;
        trade.header.sequenceNo = sequenceNo;
        SendRaw(trade);
    }
    TDispatched accepted{};
    ASSERT_TRUE(engine->WaitDispatched(0x5042, &accepted));
    EXPECT_EQ(accepted.topic, 2);
    EXPECT_EQ(accepted.sequenceNo, 43u);
    // And 44 after that: the accepted one was counted.
    korv_test::TFtdcPackage next;
    next.header.transactionId = 0x5043;
    next.header.sequenceSeries = 2;
    next.header.sequenceNo = 44;
    SendRaw(next);
    ASSERT_TRUE(engine->WaitDispatched(0x5043));
    EXPECT_EQ(engine->CountDispatched(0x5040), 0u);

    korv_test::TFtdcPackage depth;
    depth.header.transactionId = 0x50c8;
    depth.header.sequenceSeries = 9;
    depth.header.requestId = 0x00010003;
    SendRaw(depth);
    TDispatched routed{};
    ASSERT_TRUE(engine->WaitDispatched(0x50c8, &routed));
    EXPECT_EQ(routed.topic, 3);
}

TEST_F(EngineSession, ReleaseWhileConnectedOrStillConnecting) {
    CRecordingSpi spi;
    CBaseTestEngine* connected = Start("TraderApi", spi);
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    CFTDKorvReqOrderInsertField order;
    EXPECT_EQ(connected->ReqOrderInsert(&order, 1), 0);
    engines.clear();
    connected->Release();
    ASSERT_TRUE(front.WaitStat("disconnects", 1));
    // The disconnect callback does not come once the engine is gone.
    EXPECT_EQ(spi.Count("front disconnected"), 0);

    // A front that refuses: the engine is between attempts when it goes.
    CRecordingSpi idle;
    auto* unreachable = new CBaseTestEngine(flowPath, "TraderApi");
    unreachable->RegisterSpi(&idle);
    char location[] = "tcp://127.0.0.1:1";
    unreachable->RegisterFront(location);
    unreachable->Init(1);
    CFTDKorvReqQryOrderField query;
    EXPECT_EQ(unreachable->ReqQryOrder(&query, 1), -1);
    unreachable->Release();
    EXPECT_EQ(idle.Count("front connected"), 0);
}

} // namespace

namespace {

// Release right after a burst: the front gets every request that was accepted, and the end of
// the session is not reported.
TEST_F(EngineSession, ReleaseDeliversEveryAcceptedRequestFirst) {
    CRecordingSpi spi;
    CBaseTestEngine* engine = Start("TraderApi", spi);
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    for (int i = 1; i <= 90; ++i) {
        CFTDKorvReqOrderInsertField order;
        order.UserOrderLocalID = i;
        ASSERT_EQ(engine->ReqOrderInsert(&order, i), 0) << i;
    }
    engines.clear();
    engine->Release();
    EXPECT_EQ(spi.Count("front disconnected"), 0);
    ASSERT_TRUE(front.WaitStat("disconnects", 1));
    std::string reply;
    ASSERT_TRUE(front.Command("count 20504", &reply));
    EXPECT_EQ(reply, "ok count=90");
}

// A front that reads nothing holds Release for a few seconds at most.
TEST(EngineRelease, AFrontThatReadsNothingDoesNotHoldRelease) {
    korv_test::CRawListener listener;
    ASSERT_TRUE(listener.Ok());
    char pattern[] = "/tmp/korv_releaseXXXXXX";
    const std::string path = std::string(mkdtemp(pattern)) + "/";
    CRecordingSpi spi;
    auto* engine = new CBaseTestEngine(path, "TraderApi");
    engine->RegisterSpi(&spi);
    std::string location = "tcp://127.0.0.1:" + std::to_string(listener.Port());
    engine->RegisterFront(&location[0]);
    engine->Init(1);
    std::unique_ptr<korv_test::CRawPeer> peer = listener.Accept(5000);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(spi.WaitCount("front connected", 1));
    engine->SetFlowControl(1, 100000, 100000);
    // More than the socket buffers hold, so that part of it stays queued.
    int accepted = 0;
    for (int i = 1; i <= 9000; ++i) {
        CFTDKorvReqOrderInsertField order;
        accepted += engine->ReqOrderInsert(&order, i) == 0 ? 1 : 0;
    }
    EXPECT_GT(accepted, 0);
    const auto start = std::chrono::steady_clock::now();
    engine->Release();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(seconds, 5);
    std::system(("rm -rf " + path).c_str());
}

} // namespace
