// The engine base without a front: construction, files, subscriptions, the login record as built,
// and the response road fed directly with packages.
#include "korvuserapi/BaseEngineKit.h"
#include "support/FlowDirectory.h"

#include "event/PrintedTexts.h"
#include "flow/DateToDays.h"
#include "flow/Flow.h"
#include "korvuserapi/Md5.h"
#include "nkt_frame/network/FakeChannel.h"
#include "xmpprotocol/XMPProtocol.h"
#include "korvuserapi/UserApiTexts.h"
#include "support/ChildProcess.h"
#include "support/WireDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

using korv_test::CBaseTestEngine;
using korv_test::TDispatched;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Owns an engine for one test; released at the end, as applications do.
class EngineTest : public ::testing::Test {
protected:
    // Every engine made here is released in TearDown. Tests should not release it themselves.
    CBaseTestEngine* Make(const std::string& name = "TraderApi", bool marketData = false) {
        CBaseTestEngine* engine = new CBaseTestEngine(folder.Prefix(), name, marketData);
        engines.push_back(engine);
        return engine;
    }
    void TearDown() override {
        for (CBaseTestEngine* engine : engines) {
            // Engines are ended through Release rather than delete, the same way each test's
            // engine is ended.
            engine->Release();
        }
    }

    korv_test::CFlowDirectory folder;
    std::vector<CBaseTestEngine*> engines;
};

// A package as the session hands it to the response road.
class CPackageBuilder {
public:
    CPackageBuilder(uint32_t tid, uint16_t series = 0, int requestId = 0) {
        // The package gets its own buffers, and the chain 'L' marks it as the last of its chain.
        // Series and request id are the ones the response road reads for topic and request.
        m_package.ConstructAllocate(4000, 1000);
        m_package.PreparePackage(tid, 'L');
        m_package.SetSequenceSeries(series);
        m_package.SetRequestID(requestId);
    }
    template <class R>
    CPackageBuilder& Add(const R& record) {
        const varno_nkt::CFieldDescribe& describe = FtdDescribe<R>();
        char* field = m_package.AddField(describe.GetFieldID(),
                                         static_cast<unsigned short>(describe.GetStreamSize()));
        // Each Add writes one field in dictionary layout, in call order, so a test decides which
        // records a package carries and in what order.
        describe.StructToStream(&record, field, false);
        return *this;
    }
    varno_nkt::CFTDCPackage* Get() {
        // MakePackage finishes the header over the fields added so far. Get therefore has to come
        // after the last Add.
        m_package.MakePackage();
        return &m_package;
    }

private:
    varno_nkt::CFTDCPackage m_package;
};

CFTDKorvRspUserLoginField LoginAnswer(const char* day, int maxOrderPerSecond = 0,
                                      int maxUnFinishedOrder = 0) {
    CFTDKorvRspUserLoginField login;
    // Only these members are set, with DataCenterID 7. This is why a stored answer's resume line
    // reads "1,<day>,7".
    snprintf(login.TradingDay, sizeof login.TradingDay, "%s", day);
    login.DataCenterID = 7;
    login.MaxOrderPerSecond = maxOrderPerSecond;
    login.MaxUnFinishedOrder = maxUnFinishedOrder;
    return login;
}

CFTDKorvRspInfoField Info(int errorId) {
    CFTDKorvRspInfoField info;
    info.ErrorID = errorId;
    return info;
}

TEST_F(EngineTest, RequestsWithoutSessionFail) {
    CBaseTestEngine* engine = Make();
    CFTDKorvReqOrderInsertField order;
    CFTDKorvReqQryOrderField query;
    CFTDKorvReqUserLoginField login;
    // Without a session every request answers -1, orders, queries and both logins alike, including
    // a login passed as null.
    EXPECT_EQ(engine->ReqOrderInsert(&order, 1), -1);
    EXPECT_EQ(engine->ReqQryOrder(&query, 2), -1);
    EXPECT_EQ(engine->ReqQueryUserLogin(&login, 3), -1);
    EXPECT_EQ(engine->ReqUserLogin(nullptr, 4), -1);
    // Nothing was admitted on the way: the windows are still empty.
    EXPECT_EQ(engine->FindSubscriber(1)->GetUnansweredCount(), 0);
    EXPECT_EQ(engine->FindSubscriber(4)->GetUnansweredCount(), 0);
}

TEST_F(EngineTest, TradingLoginSubmitsTerminalInformationFirstAndSaysSoWhenThatFails) {
    // The reactor's thread object says goodbye when it is deleted.
    const std::string released = varno_nkt::text::kThreadCloseLine;
    struct TRow {
        const char* name;
        bool marketData;
        bool submissionSucceeds;
        int submissions;
        std::string printed;
    } rows[] = {
        {"TraderApi", false, false, 1, korv_text::kSubmitLocalInfoFailed + released},
        {"TraderApi", false, true, 1, released},
        {"MduserApi", true, false, 0, released},
    };
    for (const TRow& row : rows) {
        // Runs in a child process so that what the engine prints to stdout, including the reactor
        // thread's closing line, can be compared whole. fflush makes sure the output is out before
        // the child exits.
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            CBaseTestEngine* engine = new CBaseTestEngine(folder.Prefix(), row.name, row.marketData);
            engine->submissionSucceeds = row.submissionSucceeds;
            CFTDKorvReqUserLoginField login;
            int result = engine->ReqUserLogin(&login, 9);
            int submissions = engine->submissions;
            engine->Release();
            fflush(stdout);
            // The exit code carries both checks back to the parent. The login must answer -1, and
            // the submission count must match the row: one for the trading variant, none for
            // market data.
            korv_test::ExitChild(result == -1 && submissions == row.submissions ? 0 : 1);
        });
        EXPECT_EQ(child.exitCode, 0) << row.name << " " << row.submissionSucceeds;
        EXPECT_EQ(child.out, row.printed) << row.name << " " << row.submissionSucceeds;
    }
}

TEST_F(EngineTest, EnginesKeepOneResumeFileEachAndReadTheirTradingDay) {
    {
        // Writes a resume file for the query engine only, so this test sees one engine reading an
        // existing file while the other writes a fresh one.
        FILE* file = fopen(folder.Path("QryApiresume.con").c_str(), "wb");
        fputs("1,20240105,3\n", file);
        fclose(file);
    }
    CBaseTestEngine* trader = Make("TraderApi");
    CBaseTestEngine* query = Make("QryApi");
    EXPECT_STREQ(trader->GetTradingDay(), "");
    EXPECT_STREQ(query->GetTradingDay(), "20240105");
    // The line holds three fields: a leading 1, the trading day and the data centre. An engine
    // without a file writes it out empty as "1,,0".
    EXPECT_EQ(ReadFile(folder.Path("TraderApiresume.con")), "1,,0\n");
    EXPECT_EQ(ReadFile(folder.Path("QryApiresume.con")), "1,20240105,3\n");
}

// A flow path whose folder cannot take files is told once, when the engine is made; the engine
// still works, without its files.
TEST_F(EngineTest, FlowPathWithoutAUsableFolderIsToldOnce) {
    const std::string released = varno_nkt::text::kThreadCloseLine;
    // A plain file named "plain" makes "plain/" a path under a file, which the engine reports as
    // "Not a directory".
    folder.Write("plain", "");
    auto told = [](const std::string& path, const char* reason) {
        return "flow path " + path + ": " + reason + ", counter and resume files are not kept\n";
    };
    const std::string missing = folder.Path("missing/");
    const std::string missingBackslash = folder.Path("missing\\");
    const std::string underFile = folder.Path("plain/");
    const struct {
        std::string flowPath;
        std::string printed;
    } rows[] = {
        {folder.Prefix(), released},
        {folder.Path("trader_"), released},
        {missing, told(missing, "No such file or directory") + released},
        {missingBackslash, told(missingBackslash, "No such file or directory") + released},
        {underFile, told(underFile, "Not a directory") + released},
        // The flow path is the application's text: its control bytes are shown, not sent.
        {folder.Path("missing\x1b[2J\nRuntimeError:forged/"),
         told(folder.Path("missing\\x1b[2J\\nRuntimeError:forged/"),
              "No such file or directory") + released},
    };
    for (const auto& row : rows) {
        korv_test::TChildResult child = korv_test::RunInChild([&] {
            CBaseTestEngine* engine = new CBaseTestEngine(row.flowPath, "TraderApi");
            engine->Release();
        });
        EXPECT_EQ(child.exitCode, 0) << row.flowPath;
        EXPECT_EQ(child.out, row.printed) << row.flowPath;
    }
}

TEST_F(EngineTest, NamedTopicsKeepOneCounterFlowAndSubscriberEach) {
    CBaseTestEngine* engine = Make();
    engine->SubscribePrivateTopic(0);
    CFtdcUserSubscriber* privateTopic = engine->FindSubscriber(2);
    ASSERT_NE(privateTopic, nullptr);
    // The private topic is 2. Its counter flow is kept so that later subscriptions can be checked
    // to reuse it.
    varno_nkt::CFlow* privateFlow = privateTopic->GetCounterFlow();
    ASSERT_NE(privateFlow, nullptr);
    // Subscribing again changes only the resume type and keeps the same subscriber.
    engine->SubscribePrivateTopic(2);
    EXPECT_EQ(engine->FindSubscriber(2), privateTopic);
    EXPECT_EQ(privateTopic->GetResumeType(), 2);

    // By number, topic 2 gets a file of its own but keeps the private counter flow.
    engine->SubscribeTopic(2, 1);
    EXPECT_TRUE(Exists(folder.Path("00000002.con")));
    EXPECT_EQ(engine->FindSubscriber(2)->GetCounterFlow(), privateFlow);
    EXPECT_EQ(privateTopic->GetResumeType(), 1);

    engine->SubscribePublicTopic(1);
    engine->SubscribeUserTopic(1);
    engine->SubscribeForQuoteTopic(1);
    engine->SubscribeTopic(7, 2);
    for (const char* name : {"Private.con", "Public.con", "User.con", "ForQuote.con", "00000007.con"}) {
        EXPECT_TRUE(Exists(folder.Path(name))) << name;
    }
    // Topics 3, 5, 6 and 7 come from the public, user, quote-request and numbered subscriptions
    // just made; each one has a subscriber with a counter flow.
    for (uint16_t topic : {3, 5, 6, 7}) {
        ASSERT_NE(engine->FindSubscriber(topic), nullptr) << topic;
        EXPECT_NE(engine->FindSubscriber(topic)->GetCounterFlow(), nullptr) << topic;
    }
}

TEST_F(EngineTest, SubscribingADialogTopicOnlyChangesItsResumeType) {
    CBaseTestEngine* engine = Make();
    CFtdcUserSubscriber* dialog = engine->FindSubscriber(4);
    // Topic 4 is a dialog topic. The subscription writes its numbered file and sets its resume
    // type, but adds no counter flow.
    engine->SubscribeTopic(4, 0);
    EXPECT_EQ(engine->FindSubscriber(4), dialog);
    EXPECT_EQ(dialog->GetResumeType(), 0);
    EXPECT_EQ(dialog->GetCounterFlow(), nullptr);
    EXPECT_TRUE(Exists(folder.Path("00000004.con")));
}

TEST_F(EngineTest, SetFlowControlChangesOnlyPositiveValuesOfExistingTopics) {
    struct TRow {
        int topic;
        int perSecond;
        int window;
        int expectPerSecond;
        int expectWindow;
    } rows[] = {
        {4, 20, 30, 20, 30},
        {4, 0, 40, 20, 40},
        {4, -1, 0, 20, 40},
        {4, 7, -5, 7, 40},
        {9, 1, 1, 7, 40},   // no subscriber: ignored
    };
    CBaseTestEngine* engine = Make();
    for (const TRow& row : rows) {
        engine->SetFlowControl(row.topic, row.perSecond, row.window);
        EXPECT_EQ(engine->FindSubscriber(4)->GetPerSecond(), row.expectPerSecond) << row.topic;
        EXPECT_EQ(engine->FindSubscriber(4)->GetWindow(), row.expectWindow) << row.topic;
    }
    EXPECT_EQ(engine->FindSubscriber(9), nullptr);
}

TEST_F(EngineTest, MarketDataVariantLiftsTheDialogLimitsUntilALoginAnswerSetsThem) {
    CBaseTestEngine* engine = Make("MduserApi", true);
    for (uint16_t topic : {1, 4}) {
        // 0x7FFFFFFF is the largest int, so the market-data variant starts with both dialog topics
        // unlimited.
        EXPECT_EQ(engine->FindSubscriber(topic)->GetWindow(), 0x7FFFFFFF) << topic;
        EXPECT_EQ(engine->FindSubscriber(topic)->GetPerSecond(), 0x7FFFFFFF) << topic;
    }
    engine->SubscribeTopic(3, 1);
    // A topic subscribed later gets window 0 rather than the lifted limit.
    EXPECT_EQ(engine->FindSubscriber(3)->GetWindow(), 0);
    CPackageBuilder answer(0x5011, 9);
    // The answer carries MaxOrderPerSecond 20 and MaxUnFinishedOrder 0. Only the per-second rate
    // of topic 1 changes; its window, and topic 4, stay lifted.
    answer.Add(Info(0)).Add(LoginAnswer("20240108", 20, 0));
    engine->HandleResponse(answer.Get(), nullptr);
    EXPECT_EQ(engine->FindSubscriber(1)->GetPerSecond(), 20);
    EXPECT_EQ(engine->FindSubscriber(1)->GetWindow(), 0x7FFFFFFF);
    EXPECT_EQ(engine->FindSubscriber(4)->GetPerSecond(), 0x7FFFFFFF);
}

TEST_F(EngineTest, EachSessionGetsTheHeartbeatTimeoutAndFreshDialogFlows) {
    struct TRow {
        unsigned timeout;
        uint32_t receiveTimeout;
        uint32_t warning;
    } rows[] = {
        {10, 10, 5},   // the default
        {0, 120, 80},  // the framework's own
        {3, 4, 1},     // raised to the least the framework keeps
    };
    korv_test::TFakeChannelLog log;
    for (const TRow& row : rows) {
        CBaseTestEngine* engine = Make();
        if (row.timeout != 10) {
            engine->SetHeartbeatTimeout(row.timeout);
        }
        // A fake channel stands in for a connection. CreateSession takes it over and leaves the
        // pointer null, which the next check shows.
        std::unique_ptr<varno_nkt::CChannel> channel(new korv_test::CFakeChannel(&log));
        auto* session =
            static_cast<varno_nkt::CFTDCSession*>(engine->CreateSession(channel, 0));
        EXPECT_EQ(channel, nullptr);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->GetXMPProtocol()->GetReceiveTimeout(), row.receiveTimeout);
        EXPECT_EQ(session->GetXMPProtocol()->GetWarningInterval(), row.warning);
        CFTDKorvReqOrderInsertField order;
        CFTDKorvReqQryOrderField query;
        // With a session, both dialog flows take the requests and answer 0. A fresh engine per row
        // proves this holds for each new session.
        EXPECT_EQ(engine->ReqOrderInsert(&order, 1), 0);
        EXPECT_EQ(engine->ReqQryOrder(&query, 2), 0);
        delete session;
    }
}

// Runs a function on a reactor's thread and waits for it.
class CReactorCall : public varno_nkt::CEventHandler {
public:
    using CEventHandler::CEventHandler;
    // The event carries the address of body, a local of Run, so body must outlive its handling;
    // waiting for the call provides that.
    void Run(std::function<void()> body) { SendEvent(1, 0, &body); }
    int HandleEvent(int, uint32_t, void* pointer) override {
        (*static_cast<std::function<void()>*>(pointer))();
        return 0;
    }
};

// Both dialog flows notify the engine's reactor on every append, queries as well as orders.
TEST_F(EngineTest, QueriesWakeTheReactorAsOrdersDo) {
    CBaseTestEngine* engine = Make("QryApi");
    // The engine's reactor runs on its own thread here. The session is therefore made and deleted
    // through CReactorCall, on that thread.
    engine->Init(1);
    varno_nkt::CReactor* reactor = engine->GetReactor();
    CReactorCall call(reactor);
    korv_test::TFakeChannelLog log;
    varno_nkt::CSession* session = nullptr;
    std::unique_ptr<varno_nkt::CChannel> channel(new korv_test::CFakeChannel(&log));
    call.Run([&] { session = engine->CreateSession(channel, 0); });
    ASSERT_NE(session, nullptr);

    CFTDKorvReqOrderInsertField order;
    CFTDKorvReqQryOrderField query;
    // The flag is cleared before each request, so its being set afterwards can come only from that
    // request's append.
    reactor->SetNotifyFlag(false);
    EXPECT_EQ(engine->ReqOrderInsert(&order, 1), 0);
    EXPECT_TRUE(reactor->GetNotifyFlag());
    reactor->SetNotifyFlag(false);
    EXPECT_EQ(engine->ReqQryOrder(&query, 2), 0);
    EXPECT_TRUE(reactor->GetNotifyFlag());
    call.Run([&] { delete session; });
}

TEST_F(EngineTest, ReleaseRightAfterCreation) {
    CBaseTestEngine* engine = new CBaseTestEngine(folder.Prefix(), "TraderApi");
    // Release follows the subscription at once, with no Init, and the counter file is still there
    // afterwards.
    engine->SubscribePrivateTopic(1);
    engine->Release();
    EXPECT_TRUE(Exists(folder.Path("Private.con")));
}

// --- The login record as the engine builds it -----------------------------------------------

// Exposes the request package, which holds the login even when no session takes it.
class CLoginProbe : public CBaseTestEngine {
public:
    using CBaseTestEngine::CBaseTestEngine;
    korv_test::TFtdcPackage Built() {
        korv_test::TFtdcPackage package;
        std::string error;
        // Without a session the package was never completed for the wire.
        m_reqPackage.MakePackage();
        const auto* bytes = reinterpret_cast<const uint8_t*>(m_reqPackage.Address());
        EXPECT_TRUE(korv_test::DecodeFtdc(bytes, static_cast<size_t>(m_reqPackage.Length()),
                                          package, &error))
            << error;
        return package;
    }
};

CFTDKorvReqUserLoginField Decode(const korv_test::TFtdcPackage& package) {
    CFTDKorvReqUserLoginField login;
    // 0x3011 is the field id the login record sits under in the built package; a missing record
    // fails the test.
    const korv_test::TFieldRecord* record = package.Find(0x3011);
    EXPECT_NE(record, nullptr);
    if (record != nullptr) {
        FtdDescribe<CFTDKorvReqUserLoginField>().StreamToStruct(
            &login, reinterpret_cast<const char*>(record->data.data()),
            static_cast<int>(record->data.size()), false);
    }
    return login;
}

std::vector<std::pair<int, int>> Positions(const korv_test::TFtdcPackage& package) {
    std::vector<std::pair<int, int>> positions;
    // Each 0x3001 field holds two big-endian 32-bit values: a topic and its position. They are
    // read in package order.
    for (size_t i = 0; i < package.Count(0x3001); ++i) {
        const auto& data = package.Find(0x3001, i)->data;
        positions.emplace_back(static_cast<int32_t>(korv_test::GetBe32(data.data())),
                               static_cast<int32_t>(korv_test::GetBe32(data.data() + 4)));
    }
    return positions;
}

class LoginRecordTest : public EngineTest {
protected:
    CLoginProbe* MakeProbe(const std::string& name = "TraderApi") {
        auto* probe = new CLoginProbe(folder.Prefix(), name);
        engines.push_back(probe);
        // Fixed identifiers replace what the machine would report. The disk serial's trailing
        // space and CRLF show that the engine trims them.
        probe->fixedMac = "A1B2C3D4E5F6";
        probe->fixedDiskSerial = "DISK-0042 \r\n";
        return probe;
    }
};

TEST_F(LoginRecordTest, StampsDigestAndIdentifiers) {
    CLoginProbe* probe = MakeProbe();
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "trader01");
    strcpy(login.Password, "pass word");
    strcpy(login.UserCustom, "custom");
    strcpy(login.TradingDay, "20991231");
    login.DataCenterID = 5;
    // With no session the login answers -1, yet the request package has already been filled, which
    // Built then reads.
    EXPECT_EQ(probe->ReqUserLogin(&login, 11), -1);

    korv_test::TFtdcPackage package = probe->Built();
    EXPECT_EQ(package.header.transactionId, 0x5010u);
    EXPECT_EQ(package.header.requestId, 11u);
    EXPECT_EQ(package.header.chain, 'L');
    CFTDKorvReqUserLoginField sent = Decode(package);
    char digest[33];
    // The digest covers the user id followed by the clear password. Md5HexString writes 32 hex
    // characters and a terminator, hence 33 bytes.
    Md5HexString(digest, "trader01pass word");
    EXPECT_STREQ(sent.Password, digest);
    EXPECT_STREQ(sent.InterfaceProductInfo, "Win32 HalvoOptionAPI V2.05.15");
    EXPECT_STREQ(sent.ProtocolInfo, "FTDC 10");
    EXPECT_STREQ(sent.UserCustom, "custom");
    EXPECT_STREQ(sent.MacAddress, "A1B2C3D4E5F6");
    EXPECT_STREQ(sent.DiskSerialNumber, "DISK-0042");
    EXPECT_STREQ(sent.IPAddress, "");   // no session, no local address
    // Without subscriptions the caller's trading day and data centre go out.
    EXPECT_STREQ(sent.TradingDay, "20991231");
    EXPECT_EQ(sent.DataCenterID, 5);
    // Without subscriptions only the dialog topics 1 and 4 are listed, each at position 0.
    EXPECT_EQ(Positions(package), (std::vector<std::pair<int, int>>{{1, 0}, {4, 0}}));
    // The caller's record is never written.
    EXPECT_STREQ(login.Password, "pass word");
}

TEST_F(LoginRecordTest, NothingOfTheClearPasswordFollowsTheDigest) {
    CLoginProbe* probe = MakeProbe();
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "u");
    // 40 characters and no terminator in the member: the digest must not leave its tail behind.
    memset(login.Password, 'S', sizeof login.Password);
    probe->ReqUserLogin(&login, 1);
    korv_test::TFtdcPackage package = probe->Built();
    const korv_test::TFieldRecord* record = package.Find(0x3011);
    ASSERT_NE(record, nullptr);
    // The password follows UserID directly in the record's wire layout, so its bytes start sizeof
    // UserID in.
    const uint8_t* password = record->data.data() + sizeof login.UserID;
    std::string expected(std::string(sizeof login.Password, 'S'));
    char digest[33];
    // The whole 40-character member is digested, since it has no terminator. The eight bytes after
    // the 32-character digest must read 0.
    Md5HexString(digest, "u", expected.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(password), 32), digest);
    for (size_t i = 32; i < sizeof login.Password; ++i) {
        EXPECT_EQ(password[i], 0) << "byte " << i;
    }
}

TEST_F(LoginRecordTest, DigestOfAnEmptyPasswordIsThatOfTheUserAlone) {
    CLoginProbe* probe = MakeProbe();
    CFTDKorvReqUserLoginField login;
    strcpy(login.UserID, "trader01");
    probe->ReqUserLogin(&login, 1);
    char digest[33];
    Md5HexString(digest, "trader01");
    EXPECT_STREQ(Decode(probe->Built()).Password, digest);
}

TEST_F(LoginRecordTest, TradingLoginKeepsTheCallersIdentifiersQueryLoginReplacesThem) {
    struct TRow {
        bool query;
        const char* mac;
        const char* disk;
    } rows[] = {
        {false, "CALLERMAC", "CALLERDISK"},
        {true, "A1B2C3D4E5F6", "DISK-0042"},
    };
    for (const TRow& row : rows) {
        CLoginProbe* probe = MakeProbe(row.query ? "QryApi" : "TraderApi");
        CFTDKorvReqUserLoginField login;
        strcpy(login.UserID, "u");
        strcpy(login.MacAddress, "CALLERMAC");
        strcpy(login.DiskSerialNumber, "CALLERDISK");
        strcpy(login.IPAddress, "10.1.2.3");
        strcpy(login.UserCustom, "kept by both");
        // The trading login and the query login take the same record, and only the transaction id
        // and the identifier handling differ.
        row.query ? probe->ReqQueryUserLogin(&login, 1) : probe->ReqUserLogin(&login, 1);
        korv_test::TFtdcPackage package = probe->Built();
        EXPECT_EQ(package.header.transactionId, row.query ? 0x5012u : 0x5010u);
        CFTDKorvReqUserLoginField sent = Decode(package);
        EXPECT_STREQ(sent.MacAddress, row.mac) << row.query;
        EXPECT_STREQ(sent.DiskSerialNumber, row.disk) << row.query;
        // The query login takes the session's address, none here; the trading login the caller's.
        EXPECT_STREQ(sent.IPAddress, row.query ? "" : "10.1.2.3") << row.query;
        EXPECT_STREQ(sent.UserCustom, "kept by both");
    }
}

TEST_F(LoginRecordTest, LongIdentifiersAreCut) {
    CLoginProbe* probe = MakeProbe();
    probe->fixedMac = std::string(30, 'M');
    probe->fixedDiskSerial = std::string(25, 'D');
    CFTDKorvReqUserLoginField login;
    memset(login.UserCustom, 'c', sizeof login.UserCustom);
    probe->ReqUserLogin(&login, 1);
    CFTDKorvReqUserLoginField sent = Decode(probe->Built());
    // The fixed MAC of 30 characters comes out as 20, the 25-character disk serial whole, and a
    // UserCustom filled to its end as 128 characters.
    EXPECT_EQ(std::string(sent.MacAddress), std::string(20, 'M'));
    EXPECT_EQ(std::string(sent.DiskSerialNumber), std::string(25, 'D'));
    EXPECT_EQ(std::string(sent.UserCustom), std::string(128, 'c'));
}

TEST_F(LoginRecordTest, SubscriptionsBringTheResumeRecordAndTheirPositions) {
    {
        FILE* file = fopen(folder.Path("TraderApiresume.con").c_str(), "wb");
        fputs("1,20240105,3\n", file);
        fclose(file);
        file = fopen(folder.Path("Private.con").c_str(), "wb");
        // A counter line of day 19000 and count 42 for the private topic. Resume type 1 sends that
        // count as its position.
        fputs("19000,        42\n", file);
        fclose(file);
    }
    CLoginProbe* probe = MakeProbe();
    probe->SubscribePrivateTopic(1);
    probe->SubscribePublicTopic(0);
    probe->SubscribeTopic(7, 2);
    CFTDKorvReqUserLoginField login;
    strcpy(login.TradingDay, "20991231");
    login.DataCenterID = 5;
    probe->ReqUserLogin(&login, 1);
    korv_test::TFtdcPackage package = probe->Built();
    CFTDKorvReqUserLoginField sent = Decode(package);
    // A resume file's trading day and data centre, 20240105 and 3, replace the caller's 20991231
    // and 5.
    EXPECT_STREQ(sent.TradingDay, "20240105");
    EXPECT_EQ(sent.DataCenterID, 3);
    EXPECT_EQ(Positions(package),
              (std::vector<std::pair<int, int>>{{1, 0}, {2, 42}, {3, 0}, {4, 0}, {7, -1}}));
}

// --- The response road ----------------------------------------------------------------------

TEST_F(EngineTest, LoginAnswerBookkeepingComesBeforeTheCallback) {
    struct TRow {
        const char* what;
        uint32_t tid;
        bool withLogin;
        bool withInfo;
        int errorId;
        int maxOrderPerSecond;
        int maxUnFinishedOrder;
        bool dispatched;
        const char* tradingDay;   // after the answer
        int perSecond;
        int window;
    } rows[] = {
        {"both limits", 0x5011, true, true, 0, 20, 50, true, "20240108", 20, 50},
        {"window only", 0x5011, true, true, 0, 0, 50, true, "20240108", 500, 50},
        {"refused login", 0x5011, true, true, 3, 20, 50, true, "", 500, 100},
        {"query login", 0x5013, true, true, 0, 20, 50, true, "20240108", 500, 100},
        {"no login record", 0x5011, false, true, 0, 20, 50, false, "", 500, 100},
        {"no response info", 0x5011, true, false, 0, 20, 50, false, "", 500, 100},
    };
    for (const TRow& row : rows) {
        // Each row has its own directory, so every row's resume file starts from nothing.
        korv_test::CFlowDirectory own;
        auto* engine = new CBaseTestEngine(own.Prefix(), "TraderApi");
        CPackageBuilder answer(row.tid, 9, 77);
        if (row.withInfo) {
            answer.Add(Info(row.errorId));
        }
        if (row.withLogin) {
            answer.Add(LoginAnswer("20240108", row.maxOrderPerSecond, row.maxUnFinishedOrder));
        }
        EXPECT_EQ(engine->HandleResponse(answer.Get(), nullptr), 0);
        TDispatched d{};
        EXPECT_EQ(engine->WaitDispatched(row.tid, &d, -1, 0, 0), row.dispatched) << row.what;
        if (row.dispatched) {
            EXPECT_EQ(d.topic, 9) << row.what;
            EXPECT_EQ(d.requestId, 77) << row.what;
            EXPECT_EQ(d.tradingDay, row.tradingDay) << row.what;
            EXPECT_EQ(d.tradePerSecond, row.perSecond) << row.what;
            EXPECT_EQ(d.tradeWindow, row.window) << row.what;
        }
        EXPECT_STREQ(engine->GetTradingDay(), row.tradingDay) << row.what;
        // A stored answer writes the day and LoginAnswer's data centre 7; otherwise the fresh
        // file's "1,,0" is left.
        EXPECT_EQ(ReadFile(own.Path("TraderApiresume.con")),
                  std::string(row.tradingDay[0] != '\0' ? "1,20240108,7\n" : "1,,0\n"))
            << row.what;
        engine->Release();
    }
}

TEST_F(EngineTest, NewTradingDayRestartsTheCounterFilesOfSubscribedTopics) {
    {
        FILE* file = fopen(folder.Path("Private.con").c_str(), "wb");
        fputs("19000,        42\n", file);
        fclose(file);
    }
    CBaseTestEngine* engine = Make();
    engine->SubscribePrivateTopic(1);
    CPackageBuilder answer(0x5011, 9);
    answer.Add(Info(0)).Add(LoginAnswer("20240108"));
    engine->HandleResponse(answer.Get(), nullptr);
    char line[32];
    // The day in the file, 19000, differs from the day count of 20240108, so the counter restarts
    // at 0 on the new day. The line uses the same "%5d,%10d" layout.
    snprintf(line, sizeof line, "%5d,%10d\n", varno_nkt::DateToDays("20240108"), 0);
    EXPECT_EQ(ReadFile(folder.Path("Private.con")), line);
    EXPECT_EQ(engine->FindSubscriber(2)->GetReceivedCount(), 0);
}

// What reaches the counter file is what the engine's dispatch says it delivered: a package it did
// not deliver is kept out of the file, so that a resumed session brings it again, while the
// session's own count goes on, so that the next package is no gap.
TEST_F(EngineTest, OnlyPackagesTheDispatchDeliveredAreCounted) {
    CBaseTestEngine* engine = Make();
    engine->SubscribePrivateTopic(1);
    CFtdcUserSubscriber* subscriber = engine->FindSubscriber(2);
    ASSERT_NE(subscriber, nullptr);
    char line[32];
    // Five packages, of which the third and fifth are withheld, leave the file, the counter flow
    // and the dispatch count at 3. The received count goes to 5.
    for (bool withhold : {false, false, true, false, true}) {
        engine->withhold = withhold;
        CPackageBuilder package(0x5040, 2);
        subscriber->HandleMessage(package.Get());
    }
    // No login set a day, so the file's day field is 0.
    snprintf(line, sizeof line, "%5d,%10d\n", 0, 3);
    EXPECT_EQ(ReadFile(folder.Path("Private.con")), line);
    EXPECT_EQ(subscriber->GetCounterFlow()->GetCount(), 3);
    EXPECT_EQ(subscriber->GetReceivedCount(), 5);
    EXPECT_EQ(engine->CountDispatched(0x5040), 3u);
}

TEST_F(EngineTest, DepthMarketDataGoesToTheTopicInItsRequestId) {
    struct TRow {
        uint32_t tid;
        uint16_t series;
        int requestId;
        int topic;
    } rows[] = {
        {0x50c8, 9, 0x00010003, 3},
        {0x50c8, 2, 0x7fff0000, 0},
        {0x5040, 9, 0x00010003, 9},
        {0x5019, 0, 5, 0},
    };
    CBaseTestEngine* engine = Make();
    size_t nth = 0;
    for (const TRow& row : rows) {
        CPackageBuilder package(row.tid, row.series, row.requestId);
        engine->HandleResponse(package.Get(), nullptr);
        TDispatched d{};
        // Two rows share 0x50c8, so nth picks which of its dispatches to read, in order.
        ASSERT_TRUE(engine->WaitDispatched(row.tid, &d, -1, row.tid == 0x50c8 ? nth++ : 0, 0));
        EXPECT_EQ(d.topic, row.topic) << std::hex << row.tid << " " << row.requestId;
    }
}

TEST_F(EngineTest, DisseminationSetsTheReceivedCountsOfSubscribedTopics) {
    CBaseTestEngine* engine = Make();
    engine->SubscribePrivateTopic(1);
    engine->SubscribeTopic(9, 1);
    CFTDKorvDisseminationField forPrivate;
    forPrivate.SequenceSeries = 2;
    forPrivate.SequenceNo = 42;
    CFTDKorvDisseminationField unknown;
    unknown.SequenceSeries = 11;
    unknown.SequenceNo = 5;
    CFTDKorvDisseminationField forNine;
    forNine.SequenceSeries = 0x10009;   // the low 16 bits name the topic
    forNine.SequenceNo = 3;
    // The dialog topics keep the session's own count.
    CFTDKorvDisseminationField forTrading;
    forTrading.SequenceSeries = 1;
    forTrading.SequenceNo = 0x7FFFFFFF;
    CFTDKorvDisseminationField forQueries;
    forQueries.SequenceSeries = 0x20004;
    forQueries.SequenceNo = 9;
    CPackageBuilder notice(0x5002, 0);
    notice.Add(forPrivate).Add(unknown).Add(forNine).Add(forTrading).Add(forQueries);
    engine->HandleResponse(notice.Get(), nullptr);
    // Only non-dialog topics with a subscriber take the notice's number. Private takes 42, and
    // 0x10009 names topic 9. Topics 1 and 4 keep 0, and series 11 creates no subscriber.
    EXPECT_EQ(engine->FindSubscriber(2)->GetReceivedCount(), 42);
    EXPECT_EQ(engine->FindSubscriber(9)->GetReceivedCount(), 3);
    EXPECT_EQ(engine->FindSubscriber(1)->GetReceivedCount(), 0);
    EXPECT_EQ(engine->FindSubscriber(4)->GetReceivedCount(), 0);
    EXPECT_EQ(engine->FindSubscriber(11), nullptr);
    char line[32];
    // The private counter file takes the disseminated 42. Its day field stays 0, since no login
    // set one.
    snprintf(line, sizeof line, "%5d,%10d\n", 0, 42);
    EXPECT_EQ(ReadFile(folder.Path("Private.con")), line);
}

} // namespace
