// An application that forks after it has used both libraries, the way a server hands each job to
// a child: the child must be able to use either library as a new process would, while what the
// parent's facades do stays the parent's. The fork test runs it as a program of its own, so that
// its fork and exits are a real process's.
//
//   fork_child <front address> <flow folder/>
//
// The parent logs in with a trading facade and releases it from main, logs in with a market-data
// facade and releases it from its login callback, keeps a second trading facade logged in, and
// has a third release itself in a login callback that is still at work when it forks. The child
// first calls what it inherited: a request and the trading day of the kept facade, Release and
// Join of it and of the two shells, each of which must return at once and touch nothing of the
// parent's. Then it logs in with a new facade of each library, releases them and exits. The
// parent waits for the child and then has its own facade answer one more request. It prints:
//   child inherited refused=R day=D ended=E
//                                  (by the child: R 1 when the kept facade's request gave -1, D 1
//                                   for its empty trading day, E 1 when every Release and Join of
//                                   an inherited facade returned at once)
//   child trader=T md=M            (by the child: 1 for a facade that connected and logged in)
//   parent child=C kept=K          (C the child's exit status, -1 when it did not exit within
//                                   its time; K 1 when the kept facade still answered)
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t g_mainProcess = 0;

bool WaitUntil(const std::atomic<int>& value, int at_least, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (value.load() < at_least) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

CFTDKorvReqUserLoginField Login() {
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "u1");
    std::strcpy(login.Password, "p1");
    return login;
}

// Logs in once connected; counts connections, logins and order answers. With releaseAtLogin the
// login callback releases the facade.
template <class TSpiBase, class TApi>
class CClient : public TSpiBase {
public:
    TApi* api = nullptr;
    bool releaseAtLogin = false;
    // Milliseconds the login callback goes on working after its Release.
    int workAfterRelease = 0;
    std::atomic<int> connected{0};
    std::atomic<int> loggedIn{0};
    std::atomic<int> answered{0};

    void OnFrontConnected() override {
        connected.fetch_add(1);
        CFTDKorvReqUserLoginField login = Login();
        api->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField* info, int,
                        bool) override {
        if (info == nullptr || info->ErrorID == 0) {
            loggedIn.fetch_add(1);
        }
        if (releaseAtLogin) {
            api->Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(workAfterRelease));
        }
    }
    void OnRspError(CFTDKorvRspInfoField*, int, bool) override { answered.fetch_add(1); }
};

using CTrader = CClient<CKorvFtdcTraderSpi, CKorvFtdcTraderApi>;
using CMduser = CClient<CKorvFtdcMduserSpi, CKorvFtdcMduserApi>;

// The parent's facade that goes on: its order answers count too.
class CKeptTrader final : public CTrader {
public:
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                          bool) override {
        answered.fetch_add(1);
    }
};

template <class TApi, class TSpi>
TApi* Start(TApi* api, TSpi& spi, std::string front) {
    spi.api = api;
    api->RegisterSpi(&spi);
    api->RegisterFront(&front[0]);
    api->Init();
    return api;
}

// What the child inherited, called as it comes: every call returns at once.
void CallInherited(CKorvFtdcTraderApi* kept, CKorvFtdcMduserApi* shell,
                   CKorvFtdcTraderApi* pending) {
    CFTDKorvReqOrderInsertField order;
    const bool refused = kept->ReqOrderInsert(&order, 3) == -1;
    const bool emptyDay = kept->GetTradingDay()[0] == '\0';
    const auto start = std::chrono::steady_clock::now();
    kept->Release();
    kept->Join();
    shell->Release();
    shell->Join();
    pending->Release();
    pending->Join();
    const bool atOnce = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
    std::printf("child inherited refused=%d day=%d ended=%d\n", refused ? 1 : 0,
                emptyDay ? 1 : 0, atOnce ? 1 : 0);
    std::fflush(stdout);
}

// Connects and logs in with a new facade of each library; releases them from main.
int RunChild(const std::string& front, const std::string& flow) {
    alarm(20);
    CTrader trader;
    Start(CKorvFtdcTraderApi::CreateFtdcTraderApi((flow + "child-t").c_str()), trader, front);
    CMduser md;
    Start(CKorvFtdcMduserApi::CreateFtdcMduserApi((flow + "child-m").c_str()), md, front);
    const bool traderIn = WaitUntil(trader.loggedIn, 1);
    const bool mdIn = WaitUntil(md.loggedIn, 1);
    trader.api->Release();
    md.api->Release();
    std::printf("child trader=%d md=%d\n", traderIn ? 1 : 0, mdIn ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

// The child's exit status, or -1 when it did not exit within its time.
int WaitChild(pid_t child) {
    int status = 0;
    for (int waited = 0; waited < 30000; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

} // namespace

// The leak checker's hook: a forked child has no stacks of the parent's threads that hold what it
// was given, so what they hold would all look lost there. The parent is checked as ever.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return g_mainProcess != 0 && getpid() != g_mainProcess;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fork_child <front> <flow folder/>\n");
        return 2;
    }
    g_mainProcess = getpid();
    alarm(60);
    const std::string front = argv[1];
    const std::string flow = argv[2];

    CTrader released;
    Start(CKorvFtdcTraderApi::CreateFtdcTraderApi((flow + "parent-t").c_str()), released, front);
    if (!WaitUntil(released.loggedIn, 1)) {
        return 3;
    }
    released.api->Release();

    CMduser releasedInCallback;
    releasedInCallback.releaseAtLogin = true;
    CKorvFtdcMduserApi* md = Start(
        CKorvFtdcMduserApi::CreateFtdcMduserApi((flow + "parent-m").c_str()), releasedInCallback,
        front);
    if (!WaitUntil(releasedInCallback.loggedIn, 1)) {
        return 4;
    }
    // Returns once the finishing thread has ended the facade.
    md->Join();

    CKeptTrader kept;
    Start(CKorvFtdcTraderApi::CreateFtdcTraderApi((flow + "parent-k").c_str()), kept, front);
    if (!WaitUntil(kept.loggedIn, 1)) {
        return 5;
    }

    // Its finish waits for the callback that released it, which is still at work at the fork.
    CTrader pending;
    pending.releaseAtLogin = true;
    pending.workAfterRelease = 1000;
    CKorvFtdcTraderApi* pendingApi = Start(
        CKorvFtdcTraderApi::CreateFtdcTraderApi((flow + "parent-p").c_str()), pending, front);
    if (!WaitUntil(pending.loggedIn, 1)) {
        return 6;
    }

    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        CallInherited(kept.api, md, pendingApi);
        std::exit(RunChild(front, flow));
    }
    const int childStatus = child > 0 ? WaitChild(child) : -1;
    pendingApi->Join();
    CFTDKorvReqOrderInsertField order;
    const bool sent = kept.api->ReqOrderInsert(&order, 2) == 0;
    const bool keptAnswers = sent && WaitUntil(kept.answered, 1);
    kept.api->Release();
    std::printf("parent child=%d kept=%d\n", childStatus, keptAnswers ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
