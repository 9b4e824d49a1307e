// The trading library end to end, through its shared library, against the loopback test front.
#include "EventWaiter.h"
#include "KorvFtdcTraderApi.h"
#include "ReadmeCommand.h"
#include "korvuserapi/UserFlowTexts.h"
#include "support/ChildProcess.h"
#include "support/FilePermissions.h"
#include "support/FileSizeLimit.h"
#include "support/OutputText.h"
#include "support/StdoutCapture.h"
#include "support/FrontProcess.h"
#include "support/FrontTest.h"
#include "support/UdpPorts.h"
#include "support/WaitFor.h"
#include "support/WireRecords.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
    void OnFrontDisconnected(int reason) override {
        events.Note("OnFrontDisconnected", std::to_string(reason));
    }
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
        if (p != nullptr) {
            events.Note("order record", std::string(p->UserCustom) + " " + p->InvestorID + " " +
                                            p->ExchangeID + " " + p->StockCode);
        }
        events.Note("OnRtnOrder", p ? p->UserCustom : "-");
    }
    void OnPackageStart(int topic, int sequenceNo) override {
        events.Note("package " + std::to_string(topic), std::to_string(sequenceNo));
    }
};

// The README's table of request TIDs as a user reads it, by request: rows of TID and request
// cells, "| 0x5018 | `ReqOrderInsert` | ...".
std::map<std::string, std::string> ReadmeRequestTids() {
    std::map<std::string, std::string> tids;
    std::ifstream in(KORV_README_PATH);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| 0x", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');) {
            const size_t first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos
                                ? std::string()
                                : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        for (size_t i = 1; i + 1 < cells.size(); i += 2) {
            const std::string& name = cells[i + 1];
            if (name.size() > 2 && name.front() == '`' && name.back() == '`') {
                tids[name.substr(1, name.size() - 2)] = cells[i];
            }
        }
    }
    return tids;
}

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

// A front started again numbers its topics from 1 again. On the trading day of the last login it
// is taken for the same flows, and a resumed topic goes on after the stored count; on another
// day the topic comes from its first package.
TEST_F(TraderLibraryTest, ARestartedFrontGoesOnAfterTheStoredCountOnTheSameDayOnly) {
    struct TRun {
        const char* day;
        int before;   // packages published before the login
        int after;    // and after it
        int first;    // the sequence numbers received
        int last;
    };
    const TRun runs[] = {
        {"20261215", 0, 5, 1, 5},
        {"20261215", 7, 0, 6, 7},
        {"20261216", 3, 0, 1, 3},
        {"20261216", 2, 1, 3, 3},
    };
    for (const TRun& run : runs) {
        SCOPED_TRACE(std::string(run.day) + " " + std::to_string(run.before) + "+" +
                     std::to_string(run.after));
        CFrontProcess fresh;
        ASSERT_TRUE(fresh.Start({"--trading-day", run.day})) << fresh.Output();
        auto publishOrders = [&](int count) {
            return count == 0 || fresh.Command("publish 2 0x5040 " + std::to_string(count) +
                                               " 0x3040 6f72646572" + std::string(56, '0'));
        };
        ASSERT_TRUE(publishOrders(run.before));
        std::string location = fresh.Location();
        CTraderEvents events;
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
        api->RegisterSpi(&events);
        api->RegisterFront(&location[0]);
        api->SubscribePrivateTopic(1);
        api->Init();
        ASSERT_TRUE(events.events.Wait("OnFrontConnected"));
        EXPECT_EQ(Login(api), 0);
        ASSERT_TRUE(events.events.Wait("OnRspUserLogin"));
        EXPECT_TRUE(publishOrders(run.after));
        const int expected = run.last - run.first + 1;
        EXPECT_TRUE(events.events.Wait("OnRtnOrder", expected, 5000))
            << events.events.Count("OnRtnOrder") << " of " << expected;
        api->Release();
        EXPECT_EQ(events.events.Count("package 2"), expected);
        EXPECT_EQ(events.events.Detail("package 2"), std::to_string(run.last));
        EXPECT_EQ(flow.Count("Private.con"), run.last);
    }
}

// A full disk at start-up keeps the resume line out of its file, as it keeps the count out of the
// counter file; once the disk takes writes again, both are written as packages come, so that a
// restart resumed on the same day goes on after the count instead of hearing every package
// again. The first run is a child, which may limit the size of the files it writes.
TEST_F(TraderLibraryTest, AResumeLineTheDiskRefusedAtStartUpIsWrittenOnceItTakesIt) {
    auto publishOrders = [&](int count) {
        return front.Command("publish 2 0x5040 " + std::to_string(count) + " 0x3040 6f72646572" +
                             std::string(56, '0'));
    };
    auto start = [&](CTraderEvents& events) {
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
        api->RegisterSpi(&events);
        api->RegisterFront(&address[0]);
        api->SubscribePrivateTopic(1);
        api->Init();
        const bool in = events.events.Wait("OnFrontConnected") && Login(api) == 0 &&
                        events.events.Wait("OnRspUserLogin");
        return in ? api : (api->Release(), nullptr);
    };
    const TChildResult first = RunInChild([&] {
        const CFileSizeLimit disk;
        disk.NoRoom();
        CTraderEvents events;
        CKorvFtdcTraderApi* api = start(events);
        if (api == nullptr) {
            printf("no login\n");
            return;
        }
        printf("at the login: [%s]\n", flow.Read("TraderApiresume.con").c_str());
        disk.Room();
        if (!publishOrders(5) || !events.events.Wait("OnRtnOrder", 5, 5000)) {
            printf("no orders\n");
        }
        api->Release();
    });
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_NE(first.out.find("at the login: []\n"), std::string::npos) << first.out;
    EXPECT_EQ(flow.Read("TraderApiresume.con"), "1,20261215,1\n");
    EXPECT_EQ(flow.Count("Private.con"), 5);

    CTraderEvents events;
    CKorvFtdcTraderApi* api = start(events);
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(publishOrders(1));
    EXPECT_TRUE(events.events.Wait("OnRtnOrder", 1, 5000));
    api->Release();
    EXPECT_EQ(events.events.Count("package 2"), 1);
    EXPECT_EQ(events.events.Detail("package 2"), "6");
}

// A login's save that the disk refuses leaves the resume line of the last login as it was: a
// restart resumed on the same day goes on after the count instead of hearing the day's packages
// again. The first two runs are children, so that neither forks a process with the libraries'
// threads in it; the refusing one limits the size of the files it writes.
TEST_F(TraderLibraryTest, ALoginWhoseResumeSaveTheDiskRefusesKeepsTheLineBefore) {
    auto publishOrders = [&](int count) {
        return front.Command("publish 2 0x5040 " + std::to_string(count) + " 0x3040 6f72646572" +
                             std::string(56, '0'));
    };
    auto run = [&](CTraderEvents& events, int orders) {
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
        api->RegisterSpi(&events);
        api->RegisterFront(&address[0]);
        api->SubscribePrivateTopic(1);
        api->Init();
        bool done = events.events.Wait("OnFrontConnected") && Login(api) == 0 &&
                    events.events.Wait("OnRspUserLogin");
        if (done) {
            printf("at the login: [%s]\n", flow.Read("TraderApiresume.con").c_str());
            done = orders == 0 ||
                   (publishOrders(orders) && events.events.Wait("OnRtnOrder", orders, 5000));
        }
        api->Release();
        return done;
    };
    const TChildResult first = RunInChild([&] {
        CTraderEvents events;
        printf("logged in=%d\n", run(events, 3));
    });
    ASSERT_NE(first.out.find("logged in=1\n"), std::string::npos) << first.out;
    ASSERT_EQ(flow.Read("TraderApiresume.con"), "1,20261215,1\n");
    const TChildResult refused = RunInChild([&] {
        const CFileSizeLimit disk;
        disk.NoRoom();
        CTraderEvents events;
        printf("logged in=%d\n", run(events, 0));
    });
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_NE(refused.out.find("logged in=1\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("at the login: [1,20261215,1\n]"), std::string::npos)
        << refused.out;
    EXPECT_EQ(flow.Read("TraderApiresume.con"), "1,20261215,1\n");

    CTraderEvents events;
    ASSERT_TRUE(run(events, 1));
    EXPECT_EQ(events.events.Count("package 2"), 1);
    EXPECT_EQ(events.events.Detail("package 2"), "4");
}

// A restart on a flow folder that takes no writes any more (a disk the kernel remounted read-only
// after a fault, or files and folder without the right to write) reads what is there: resumed on
// the same day, the private topic goes on after the count of the run before and repeats nothing,
// counting on in memory, and the flow-path line says so, alone. Each run is a child; the second
// meets the folder read-only.
TEST_F(TraderLibraryTest, ARestartOnAReadOnlyFlowFolderGoesOnAfterTheCountsItReads) {
    const struct {
        const char* what;
        const char* folder;
        bool mount;
        const char* reason;
    } cases[] = {
        {"a read-only file system", "remounted", true, "Read-only file system"},
        {"no right to write", "unwritable", false, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFrontProcess fresh;
        ASSERT_TRUE(fresh.Start({"--trading-day", "20261215"})) << fresh.Output();
        std::string location = fresh.Location();
        const std::string folder = flow.Path(c.folder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::string path = folder + "/";
        // Logs in with resume type 1, has orders published, and reports what came.
        auto run = [&](int orders) {
            CTraderEvents events;
            CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(path.c_str());
            api->RegisterSpi(&events);
            api->RegisterFront(&location[0]);
            api->SubscribePrivateTopic(1);
            api->Init();
            const bool in = events.events.Wait("OnFrontConnected") && Login(api) == 0 &&
                            events.events.Wait("OnRspUserLogin");
            const bool came = in &&
                              fresh.Command("publish 2 0x5040 " + std::to_string(orders) +
                                            " 0x3040 6f72646572" + std::string(56, '0')) &&
                              events.events.Wait("OnRtnOrder", orders, 5000);
            api->Release();
            printf("orders came=%d packages=%d last=%s\n", came, events.events.Count("package 2"),
                   events.events.Detail("package 2").c_str());
        };
        const TChildResult first = RunInChild([&] { run(3); });
        ASSERT_NE(first.out.find("orders came=1 packages=3 last=3\n"), std::string::npos)
            << first.out;
        ASSERT_EQ(flow.Count(std::string(c.folder) + "/Private.con"), 3);
        if (!c.mount) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                chmod(entry.path().c_str(), 0444);
            }
            chmod(folder.c_str(), 0555);
        }
        const TChildResult again = RunInChild([&] {
            if (c.mount ? !MountReadOnly(folder) : !ObeyFilePermissions()) {
                printf("no read-only folder here\n");
                return;
            }
            run(1);
        });
        chmod(folder.c_str(), 0700);
        if (again.out.find("no read-only folder here") != std::string::npos) {
            printf("%s: no read-only folder here, not tried\n", c.what);
            continue;
        }
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_NE(again.out.find("orders came=1 packages=1 last=4\n"), std::string::npos)
            << again.out;
        char line[PATH_MAX + 160];
        snprintf(line, sizeof line, varno_nkt::text::kFlowPathReadOnlyLine, path.c_str(),
                 c.reason);
        EXPECT_EQ(CountOf(again.out, line), 1u) << again.out;
        EXPECT_EQ(CountOf(again.out, "RuntimeError:"), 0u) << again.out;
    }
}

// The request log is written on the thread that calls the request, the application's own: a file-
// size limit that the log reaches refuses its lines as a full disk does, told once, and never
// raises SIGXFSZ there, which would end the process. A limit of none refuses every file of the
// facade from its start. Each in a child, with SIGXFSZ's default action.
TEST_F(TraderLibraryTest, ARequestLogAtTheFileSizeLimitLeavesTheProcessAndItsRequestsGoingOn) {
    constexpr int kOrders = 60;
    for (rlim_t limit : {rlim_t{2048}, rlim_t{0}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const std::string log = flow.Path("requests-" + std::to_string(limit) + ".log");
        const TChildResult child = RunInChild([&] {
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit size;
            getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = limit;
            setrlimit(RLIMIT_FSIZE, &size);
            CTraderEvents events;
            CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
            api->RegisterSpi(&events);
            api->RegisterFront(&address[0]);
            api->SubscribePrivateTopic(2);
            printf("opened=%d\n", api->OpenRequestLog(log.c_str()));
            api->Init();
            const bool in = events.events.Wait("OnFrontConnected") && Login(api) == 0 &&
                            events.events.Wait("OnRspUserLogin");
            int sent = 0;
            for (int i = 0; in && i < kOrders; ++i) {
                CFTDKorvReqOrderInsertField order;
                sent += api->ReqOrderInsert(&order, 100 + i) == 0;
            }
            const bool answered = events.events.Wait("OnRspOrderInsert", kOrders, 10000);
            api->Release();
            printf("sent=%d answered=%d\n", sent, answered);
        });
        EXPECT_EQ(child.signal, 0) << child.out;
        EXPECT_EQ(child.exitCode, 0) << child.out;
        EXPECT_NE(child.out.find("opened=0\n"), std::string::npos) << child.out;
        EXPECT_NE(child.out.find("sent=" + std::to_string(kOrders) + " answered=1\n"),
                  std::string::npos)
            << child.out;
        EXPECT_EQ(CountOf(child.out, "Can't open request log file [" + log + "]\n"), 1u)
            << child.out;
        EXPECT_LE(std::filesystem::file_size(log), limit);
    }
}

// Counter files that another process removes, cuts or replaces get their line back with no package
// coming, and a file replaced just before the Release holds the facade's count once it returns.
TEST_F(TraderLibraryTest, ACounterFileChangedByAnotherProcessGetsItsLineBackWithoutTraffic) {
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(2);
    api->SubscribePublicTopic(2);
    api->Init();
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    EXPECT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    const std::string privateLine = flow.Read("Private.con");
    const std::string publicLine = flow.Read("Public.con");
    ASSERT_EQ(privateLine.size(), 17u) << privateLine;
    ASSERT_EQ(publicLine.size(), 17u) << publicLine;

    ASSERT_EQ(unlink(flow.Path("Private.con").c_str()), 0);
    ASSERT_EQ(truncate(flow.Path("Public.con").c_str(), 5), 0);
    EXPECT_TRUE(WaitFor([&] {
        return flow.Read("Private.con") == privateLine && flow.Read("Public.con") == publicLine;
    })) << "[" << flow.Read("Private.con") << "] [" << flow.Read("Public.con") << "]";

    // Counted, then replaced by a rename at once: the last look came before the new file did.
    ASSERT_TRUE(front.Command("publish 2 0x5040 3 0x3040 6f72646572" + std::string(56, '0')));
    ASSERT_TRUE(spi.events.Wait("OnRtnOrder", 3, 5000));
    flow.Write("foreign", "    0,       999\n");
    ASSERT_EQ(rename(flow.Path("foreign").c_str(), flow.Path("Private.con").c_str()), 0);
    api->Release();
    EXPECT_EQ(flow.Read("Private.con"), privateLine.substr(0, 6) + "         3\n");
}

// The README's failing login and order return, sent as they stand there.
TEST_F(TraderLibraryTest, TheReadmesLoginErrorAndOrderReturnDoWhatTheReadmeSays) {
    const std::string fail = ReadmeCommand("error 0x5010 3 ");
    const std::string undo = ReadmeCommand("error 0x5010 0");
    const std::string order = ReadmeCommand("publish 2 0x5040 ");
    ASSERT_FALSE(fail.empty() || undo.empty() || order.empty());
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(2);
    api->Init();
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    ASSERT_TRUE(front.Command(fail));
    EXPECT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin"));
    EXPECT_EQ(spi.events.Detail("OnRspUserLogin"), "3 7 20261215");
    EXPECT_STREQ(api->GetTradingDay(), "");
    ASSERT_TRUE(front.Command(undo));
    EXPECT_EQ(Login(api), 0);
    ASSERT_TRUE(spi.events.Wait("OnRspUserLogin", 2));
    EXPECT_EQ(spi.events.Detail("OnRspUserLogin"), "0 7 20261215");
    std::string reply;
    EXPECT_TRUE(front.Command(order, &reply));
    EXPECT_EQ(reply, "ok count=1");
    ASSERT_TRUE(spi.events.Wait("OnRtnOrder"));
    EXPECT_EQ(spi.events.Detail("order record"), "order1 0012345678 1 10000001");
    api->Release();
}

// Answers that the front sends on the private topic take their places in its sequence, between
// the order returns, before the login or after it; the session goes on.
TEST_F(TraderLibraryTest, AnswersOnThePrivateTopicKeepItsSequence) {
    const std::string order = ReadmeCommand("publish 2 0x5040 ");
    ASSERT_FALSE(order.empty());
    for (bool beforeLogin : {false, true}) {
        SCOPED_TRACE(beforeLogin ? "rsptopic before the login" : "rsptopic after the login");
        CTraderEvents events;
        ASSERT_TRUE(front.Command("rsptopic 0"));
        const std::string folder = flow.Path(beforeLogin ? "before/" : "after/");
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        // Released on every way out, before the callback object goes.
        std::unique_ptr<CKorvFtdcTraderApi, void (*)(CKorvFtdcTraderApi*)> facade(
            CKorvFtdcTraderApi::CreateFtdcTraderApi(folder.c_str()),
            [](CKorvFtdcTraderApi* a) { a->Release(); });
        CKorvFtdcTraderApi* api = facade.get();
        api->RegisterSpi(&events);
        api->RegisterFront(&address[0]);
        api->SubscribePrivateTopic(2);
        api->Init();
        ASSERT_TRUE(events.events.Wait("OnFrontConnected"));
        if (beforeLogin) {
            ASSERT_TRUE(front.Command("rsptopic 2"));
        }
        EXPECT_EQ(Login(api), 0);
        ASSERT_TRUE(events.events.Wait("OnRspUserLogin"));
        ASSERT_TRUE(front.Command("rsptopic 2"));
        ASSERT_TRUE(front.Command(order));
        ASSERT_TRUE(events.events.Wait("OnRtnOrder"));
        // The second round, new (resume type 2), begins after the first round's four packages,
        // and then its login answer took the next place.
        const int first = std::stoi(events.events.Detail("package 2"));
        EXPECT_EQ(first, beforeLogin ? 6 : 1);
        CFTDKorvReqOrderInsertField insert;
        std::strcpy(insert.StockCode, "10000001");
        insert.Volume = 1;
        EXPECT_EQ(api->ReqOrderInsert(&insert, 21), 0);
        ASSERT_TRUE(events.events.Wait("OnRspOrderInsert"));
        EXPECT_EQ(events.events.Detail("OnRspOrderInsert"), "0 21");
        EXPECT_EQ(api->ReqOrderInsert(&insert, 22), 0);
        ASSERT_TRUE(events.events.Wait("OnRspOrderInsert", 2));
        EXPECT_EQ(events.events.Detail("OnRspOrderInsert"), "0 22");
        ASSERT_TRUE(front.Command(order));
        ASSERT_TRUE(events.events.Wait("OnRtnOrder", 2));
        facade.reset();
        EXPECT_EQ(events.events.Count("OnFrontDisconnected"), 0)
            << events.events.Detail("OnFrontDisconnected");
        EXPECT_EQ(events.events.Count("OnFrontConnected"), 1);
        EXPECT_EQ(events.events.Count("OnRtnOrder"), 2);
        // The two answers lay between the order returns.
        EXPECT_EQ(events.events.Detail("package 2"), std::to_string(first + 3));
    }
    EXPECT_EQ(front.Stat("accepted"), 2);
}

// Requests reach the front under the TIDs of the README's table, so that a user can aim "error"
// and "count" at orders and queries as at logins.
TEST_F(TraderLibraryTest, TheReadmesRequestTidsAreThoseTheFrontReads) {
    const std::map<std::string, std::string> tids = ReadmeRequestTids();
    ASSERT_EQ(tids.count("ReqOrderInsert"), 1u);
    CKorvFtdcTraderApi* api = Create(true);
    ASSERT_TRUE(spi.events.Wait("OnFrontConnected"));
    ASSERT_TRUE(spi.events.Wait("OnQryFrontConnected"));
    ASSERT_TRUE(front.Command("error " + tids.at("ReqOrderInsert") + " 5 no funds"));
    CFTDKorvReqOrderInsertField order;
    CFTDKorvReqOrderActionField action;
    CFTDKorvReqQryOrderField orders;
    CFTDKorvReqQryTradeField trades;
    CFTDKorvReqQryInvestorAccountField account;
    CFTDKorvReqQryInvestorPositionField position;
    CFTDKorvReqUserLogoutField logout;
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"ReqUserLogin", [&] { return Login(api); }},
        {"ReqOrderInsert", [&] { return api->ReqOrderInsert(&order, 21); }},
        {"ReqOrderAction", [&] { return api->ReqOrderAction(&action, 22); }},
        {"ReqQryOrder", [&] { return api->ReqQryOrder(&orders, 23); }},
        {"ReqQryTrade", [&] { return api->ReqQryTrade(&trades, 24); }},
        {"ReqQryInvestorAccount", [&] { return api->ReqQryInvestorAccount(&account, 25); }},
        {"ReqQryInvestorPosition", [&] { return api->ReqQryInvestorPosition(&position, 26); }},
        {"ReqUserLogout", [&] { return api->ReqUserLogout(&logout, 27); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        ASSERT_EQ(tids.count(call.first), 1u);
        EXPECT_EQ(call.second(), 0);
        EXPECT_TRUE(WaitFor(
            [&] {
                std::string reply;
                return front.Command("count " + tids.at(call.first), &reply) &&
                       reply == "ok count=1";
            },
            std::chrono::seconds(10), std::chrono::milliseconds(20)));
    }
    ASSERT_TRUE(spi.events.Wait("OnRspOrderInsert"));
    EXPECT_EQ(spi.events.Detail("OnRspOrderInsert"), "5 21");
    api->Release();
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

// The trading and query connections on one udp front: the first to try takes the local port,
// the other cannot bind it and the user is told so, with the port, once for the two.
TEST_F(TraderLibraryTest, TwoConnectionsOnOneUdpFrontTellTheBindFailure) {
    const int port = FindUdpPortPair();
    ASSERT_NE(port, 0);
    // A front that takes the datagrams and never answers, so that the connection made stays.
    const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    std::string udp = "udp://127.0.0.1:" + std::to_string(port);
    const std::string line = "udp bind fail: front " + udp + ", local port " +
                             std::to_string(port + 1) + ": Address already in use\n";
    CStdoutCapture capture;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&udp[0]);
    api->RegisterQryFront(&udp[0]);
    api->Init();
    auto connected = [this] {
        return spi.events.Count("OnFrontConnected") + spi.events.Count("OnQryFrontConnected");
    };
    const bool told = WaitFor(
        [&] { return connected() == 1 && capture.Peek().find(line) != std::string::npos; },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    api->Release();
    close(listener);
    const std::string out = capture.Finish();
    ASSERT_TRUE(told) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    EXPECT_EQ(connected(), 1);
}

TEST_F(TraderLibraryTest, PrintsTheConnectionLines) {
    CStdoutCapture capture;
    CKorvFtdcTraderApi* api = Create(true);
    const bool up = spi.events.Wait("OnFrontConnected") && spi.events.Wait("OnQryFrontConnected");
    // The client is connected once the front's kernel has taken the connection, which can be
    // before the front has made it a session: a close before that would leave it out.
    const bool both = front.WaitStat("sessions", 2);
    ASSERT_TRUE(front.Command("close"));
    const bool lost = spi.events.Wait("OnQryFrontDisconnected");
    api->Release();
    const std::string out = capture.Finish();
    ASSERT_TRUE(up && both && lost) << out;
    EXPECT_NE(out.find("connected with front\n"), std::string::npos) << out;
    EXPECT_NE(out.find("connected with qryfront\n"), std::string::npos) << out;
    EXPECT_NE(out.find("disconnected with qryfront,reason="), std::string::npos) << out;
}

} // namespace
} // namespace korv_test
