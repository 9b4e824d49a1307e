// The chained query login: sent on the later of a successful trading login and a connected query
// front, with the limits of the login handed to the query engine only when the login came last.
#include "korvtraderapi/TraderFacadeFixture.h"
#include "support/ChildProcess.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace korv_test {
namespace {

// One event per letter: C query front connected, D query front lost, L trading login answered
// without error, F answered with an error, N answered without response information, R answered
// without the login record, X trading front lost, O logout answered (with an error).
void Play(CKorvFtdcUserSpi* spi, const std::string& events) {
    for (char event : events) {
        CFTDKorvRspUserLoginField login;
        login.MaxQueryPerSecond = 7;
        login.MaxUnFinishedQuery = 3;
        CFTDKorvRspInfoField info;
        CFTDKorvRspUserLogoutField logout;
        switch (event) {
        case 'C': spi->OnQryFrontConnected(); break;
        case 'D': spi->OnQryFrontDisconnected(4097); break;
        case 'L': spi->OnRspUserLogin(&login, &info, 3, true); break;
        case 'F':
            info.ErrorID = 1;
            spi->OnRspUserLogin(&login, &info, 3, true);
            break;
        case 'N': spi->OnRspUserLogin(&login, nullptr, 3, true); break;
        case 'R': spi->OnRspUserLogin(nullptr, &info, 3, true); break;
        case 'X': spi->OnFrontDisconnected(4097); break;
        case 'O':
            info.ErrorID = 9;
            spi->OnRspUserLogout(&logout, &info, 4, true);
            break;
        default: FAIL() << "unknown event " << event;
        }
    }
}

class QueryLoginTest : public TraderFacadeTest {
protected:
    void Play(const std::string& events) { korv_test::Play(engineSpi, events); }
};

struct TLoginCase {
    const char* events;
    size_t logins;
    size_t flowControls;
};

TEST(QueryLogin, FollowsTheLaterOfTheTwoEvents) {
    const TLoginCase cases[] = {
        {"CL", 1, 1},    // front first: the login answer sends, with its limits
        {"LC", 1, 0},    // login first: the connection sends, limits untouched
        {"FC", 0, 0},    // failed login
        {"CF", 0, 0},
        {"LFC", 0, 0},   // a failed login clears the earlier success
        {"LXC", 0, 0},   // trading front lost
        {"LXCL", 1, 1},  // until the next successful login
        {"LCDC", 2, 0},  // each reconnection of the query front while the login stands
        {"CLL", 2, 2},   // each successful login while the query front is connected
        {"LOC", 0, 0},   // a logout, even a failed one
        {"CLDL", 1, 1},  // query front gone: the login alone sends nothing
        {"NC", 0, 0},    // no response information proves no success
        {"CR", 1, 0},    // no login record: no limits to hand over, the login still goes
    };
    for (bool withApp : {true, false}) {
        for (const TLoginCase& c : cases) {
            SCOPED_TRACE(std::string(c.events) + (withApp ? " with application" : " without"));
            CFakeTraderEngines fakes;
            CKorvFtdcTraderApi* facade = CKorvFtdcTraderApi::CreateFtdcTraderApi("");
            CRecordingTraderSpi application;
            if (withApp) {
                facade->RegisterSpi(&application);
            }
            Play(fakes.engines.at("QryApi")->Spi(), c.events);
            EXPECT_EQ(fakes.journal.Of("ReqQueryUserLogin").size(), c.logins);
            EXPECT_EQ(fakes.journal.Of("SetFlowControl").size(), c.flowControls);
            for (const TEngineCall& call : fakes.journal.Calls()) {
                if (call.op == "ReqQueryUserLogin" || call.op == "SetFlowControl") {
                    EXPECT_EQ(call.engine, "QryApi");
                }
            }
            facade->Release();
        }
    }
}
TEST_F(QueryLoginTest, LimitsGoToTopicFourBeforeTheLoginIsSent) {
    Play("CL");
    std::vector<std::string> ops = OpsOf("QryApi");
    ops.erase(ops.begin()); // RegisterSpi
    EXPECT_EQ(ops, (std::vector<std::string>{"SetFlowControl", "ReqQueryUserLogin"}));
    const TEngineCall flow = fakes.journal.Of("SetFlowControl")[0];
    EXPECT_EQ(flow.value, 4);
    EXPECT_EQ(flow.detail, "7 3");
}

TEST_F(QueryLoginTest, CarriesTheSavedCredentialsAndTheCurrentTradingDayWithRequestIdOne) {
    CFTDKorvReqUserLoginField first;
    std::strcpy(first.UserID, "first");
    std::strcpy(first.Password, "secret1");
    std::strcpy(first.UserProductInfo, "app");
    trader->m_nResult = -1; // saved even when the engine refuses the login
    EXPECT_EQ(api->ReqUserLogin(&first, 11), -1);
    Play("LC");
    // A new login replaces both; every other member stays zero.
    CFTDKorvReqUserLoginField second;
    std::memset(second.UserID, 'U', sizeof(second.UserID)); // no terminator within the member
    std::strcpy(second.Password, "pw2");
    api->ReqUserLogin(&second, 12);
    trader->m_tradingDay = "20270104";
    Play("DC");

    ASSERT_EQ(query->m_queryLogins.size(), 2u);
    const CFTDKorvReqUserLoginField& a = query->m_queryLogins[0];
    EXPECT_STREQ(a.UserID, "first");
    EXPECT_STREQ(a.Password, "secret1");
    EXPECT_STREQ(a.TradingDay, "20261215");
    EXPECT_EQ(a.UserProductInfo[0], '\0');
    const CFTDKorvReqUserLoginField& b = query->m_queryLogins[1];
    EXPECT_EQ(std::string(b.UserID, sizeof(b.UserID)), std::string(sizeof(b.UserID), 'U'));
    EXPECT_EQ(b.Password[0], 'p');
    EXPECT_STREQ(b.Password, "pw2");
    EXPECT_STREQ(b.TradingDay, "20270104");
    for (const TEngineCall& call : fakes.journal.Of("ReqQueryUserLogin")) {
        EXPECT_EQ(call.value, 1);
    }
}

TEST_F(QueryLoginTest, PasswordUpdateDoesNotChangeTheSavedPassword) {
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "u");
    std::strcpy(login.Password, "old");
    api->ReqUserLogin(&login, 1);
    CFTDKorvReqPasswordUpdateField update;
    std::strcpy(update.OldPassword, "old");
    std::strcpy(update.NewPassword, "new");
    api->ReqPasswordUpdate(&update, 2);
    Play("CL");
    ASSERT_EQ(query->m_queryLogins.size(), 1u);
    EXPECT_STREQ(query->m_queryLogins[0].Password, "old");
}

// The two triggers race on two reactor threads; exactly the later one sends.
TEST(QueryLoginRace, TwoTriggersAtOnceSendExactlyOneLogin) {
    for (int round = 0; round < 200; ++round) {
        CFakeTraderEngines fakes;
        CKorvFtdcTraderApi* facade = CKorvFtdcTraderApi::CreateFtdcTraderApi("");
        CKorvFtdcUserSpi* spi = fakes.engines.at("QryApi")->Spi();
        std::atomic<int> ready{0};
        auto start = [&ready] {
            ++ready;
            while (ready.load() < 2) {
            }
        };
        std::thread queryThread([&] {
            start();
            spi->OnQryFrontConnected();
        });
        std::thread tradingThread([&] {
            start();
            CFTDKorvRspUserLoginField login;
            CFTDKorvRspInfoField info;
            spi->OnRspUserLogin(&login, &info, 1, true);
        });
        queryThread.join();
        tradingThread.join();
        ASSERT_EQ(fakes.journal.Of("ReqQueryUserLogin").size(), 1u) << "round " << round;
        facade->Release();
    }
}

// The query engine can still call back while the trading engine is being released.
TEST_F(QueryLoginTest, QueryConnectionDuringReleaseLeavesTheTradingEngineAlone) {
    Play("L");
    trader->m_onRelease = [this] { engineSpi->OnQryFrontConnected(); };
    fakes.journal.Clear();
    api->Release();
    api = nullptr;
    std::vector<std::string> ops;
    for (const TEngineCall& call : fakes.journal.Calls()) {
        ops.push_back(call.engine + " " + call.op);
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"TraderApi Release", "QryApi Release"}));
}

TEST_F(QueryLoginTest, PrintsItsLinesAfterTheApplicationAndAlsoWithoutOne) {
    auto run = [this](bool withApp) {
        return RunInChild([this, withApp] {
            app.m_onFrontConnected = [] {
                std::printf("application\n");
                std::fflush(stdout);
            };
            if (withApp) {
                api->RegisterSpi(&app);
            }
            engineSpi->OnFrontConnected();
            engineSpi->OnQryFrontConnected();
            engineSpi->OnQryFrontDisconnected(4097);
            engineSpi->OnFrontDisconnected(4098);
        });
    };
    const char lines[] = "connected with front\n"
                         "connected with qryfront\n"
                         "disconnected with qryfront,reason=4097\n";
    const TChildResult with = run(true);
    EXPECT_EQ(with.exitCode, 0);
    EXPECT_EQ(with.out, std::string("application\n") + lines);
    const TChildResult without = run(false);
    EXPECT_EQ(without.exitCode, 0);
    EXPECT_EQ(without.out, lines);
}

} // namespace
} // namespace korv_test
