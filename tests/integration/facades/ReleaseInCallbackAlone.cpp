// An application that ends its facade from inside a callback, the way a program quits on a failed
// login, on a lost front or after the answer it waited for, and then returns from main. The
// release test runs it as a program of its own, so that what happens at its exit is a real
// process's exit.
//
//   release_in_callback <mode> <front address> <flow folder/>
//
// Modes (where Release is called, and how main waits):
//   trader-login      OnRspUserLogin on the trading thread; main waits in Join
//   trader-order      OnRspOrderInsert on the trading thread; main returns as soon as Release has
//   trader-query      OnRspQueryUserLogin on the query thread; main waits in Join
//   trader-late-join  OnRspUserLogin; main works 300 ms and only then calls Join
//   trader-twice      OnRspUserLogin, twice in a row; main waits in Join
//   trader-slow       OnRspOrderInsert while the query thread is 300 ms inside OnRspQueryUserLogin;
//                     main waits in Join and then deletes the callback object
//   trader-fork       OnRspUserLogin, then a child is forked there that calls exit(0)
//   trader-nothread   OnRspUserLogin, with every thread start of that thread refused meanwhile
//   trader-drop-lock  OnFrontDisconnected or OnQryFrontDisconnected, both of which take one mutex
//                     of the application, the first works 50 ms under it; main returns as soon
//                     as Release has, and lingers
//   trader-drop-join  as trader-drop-lock, and main waits in Join
//   trader-drop-both  both disconnect callbacks work 50 ms and call Release, without a lock; main
//                     waits in Join
//   trader-qjoin-main Join inside OnRspQueryUserLogin (check: it gave 1); then main calls Release
//   trader-qjoin-order Join inside OnRspQueryUserLogin (check: it gave 1), which also sends an
//                     order; Release in OnRspOrderInsert; main waits in Join
//   trader-app-first  main calls Release while the trading thread is inside an OnPackageStart of
//                     the private topic, which then calls Release too (check: main's had begun);
//                     nothing of that package may follow
//   trader-cb-thread  OnRspUserLogin starts a thread that gives itself the system name of an
//                     engine thread, its own id in it, and calls Release, while the callback
//                     stays up to 1 s; main waits until that Release has returned (check: only
//                     after the callback had ended, as on any application thread)
//   trader-cb-first   as trader-slow, but main calls Release instead of Join once the callback's
//                     Release has returned (check: the slow callback had finished by then)
//   pair-...          two facades that end each other: see ReleasePairsAlone.cpp
//   md-login          OnRspUserLogin; main waits in Join
//   md-late-join      OnRspUserLogin; main works 300 ms and only then calls Join
//   md-depth          OnRtnDepthMarketData while more keep arriving; main returns as soon as
//                     Release has
//
// At exit, after everything the library finishes by then, it prints one line:
//   result released=R late=L refused=F day=D sent=S check=C
// R 1 when Release returned inside the callback, L callbacks that began after that on the thread
// that released, or on any thread once Join had returned (a callback that the other thread had
// under way when Release began may still reach the application meanwhile), F 1 when a
// request made right after Release was refused with -1, D 1 when GetTradingDay gave an empty
// text, S the orders (market-data subscriptions) accepted, the last one just before Release, C 1
// when the mode's own check held (-1 for modes without one): after a late Join the facade still
// refuses and gives an empty day, and a second Release returns; Join returned only after the
// slow callback; the forked child ended at once.
#include "ReleaseProgram.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korv_release_program;

namespace {

// Thread starts of this thread are refused, as many as are left.
std::atomic<pthread_t> g_refusing{};
std::atomic<int> g_refusalsLeft{0};

void RefuseThreadStarts(int count) {
    g_refusing.store(pthread_self());
    g_refusalsLeft.store(count);
}

// Set on the thread whose callback released, once Release has returned there.
thread_local bool t_released = false;

void Enter() {
    if (t_released || g_joined.load()) {
        g_late.fetch_add(1);
    }
}

void PrintResult() {
    if (getpid() != g_mainProcess) {
        return;
    }
    std::printf("result released=%d late=%d refused=%d day=%d sent=%d check=%d\n",
                g_released.load() ? 1 : 0, g_late.load(), g_refused.load(), g_emptyDay.load(),
                g_sent.load(), g_check.load());
    std::fflush(stdout);
}

// As main waits for the end in the modes that do not join; a release that never comes ends the
// program with its result line, released=0, instead of holding up the test for good.
void WaitReleased() { LingerUntil([] { return g_released.load(); }, 30000); }

// A child forked here, at once calling exit(0), ended normally within 5 s.
bool ForkedChildEnds() {
    const pid_t child = fork();
    if (child == 0) {
        std::exit(0);
    }
    if (child < 0) {
        return false;
    }
    int status = 0;
    for (int waited = 0; waited < 5000; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        Linger(1);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

class CTrader final : public CKorvFtdcTraderSpi {
public:
    CKorvFtdcTraderApi* api = nullptr;
    std::string mode;
    std::mutex appMutex;
    std::atomic<int> drops{0};
    std::atomic<bool> slowDone{false};
    int touched = 0;
    // trader-app-first: a package is under way, and main has begun its Release.
    std::atomic<bool> inPackage{false};
    std::atomic<bool> mainReleasing{false};
    int packages = 0;

    void OnFrontConnected() override {
        Enter();
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        std::strcpy(login.Password, "p1");
        api->ReqUserLogin(&login, 1);
    }
    void OnQryFrontConnected() override { Enter(); }
    void OnFrontDisconnected(int) override { Dropped(); }
    void OnQryFrontDisconnected(int) override { Dropped(); }
    void OnHeartBeatWarning(int) override { Enter(); }
    void OnPackageEnd(int, int) override { Enter(); }
    void OnRtnOrder(CFTDKorvOrderField*) override { Enter(); }
    void OnPackageStart(int nTopicID, int) override {
        Enter();
        if (mode == "trader-app-first" && nTopicID == 2 && ++packages == 20) {
            inPackage.store(true);
            // Main's Release is under way when this one comes, second.
            LingerUntil([this] { return mainReleasing.load(); }, 5000);
            // Begun means the facade refuses already.
            g_check.store(LingerUntil([this] { return api->GetTradingDay()[0] == '\0'; }, 5000));
            End();
        }
    }
    void OnRspError(CFTDKorvRspInfoField*, int, bool) override { Enter(); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        Enter();
        if (mode == "trader-order") {
            CFTDKorvReqOrderInsertField order;
            g_sent.fetch_add(api->ReqOrderInsert(&order, 2) == 0 ? 1 : 0);
        } else if (mode == "trader-nothread") {
            RefuseThreadStarts(1000);
            End();
            RefuseThreadStarts(0);
        } else if (mode == "trader-twice") {
            End();
            api->Release();
        } else if (mode == "trader-fork") {
            End();
            g_check.store(ForkedChildEnds() ? 1 : 0);
        } else if (mode == "trader-login" || mode == "trader-late-join") {
            End();
        } else if (mode == "trader-cb-thread") {
            StartReleasingThread();
        }
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        Enter();
        if (mode == "trader-query") {
            End();
        } else if (mode == "trader-qjoin-main" || mode == "trader-qjoin-order") {
            // The trading thread is not this one, and it has not ended: no wait may begin here.
            g_check.store(api->Join() == 1 ? 1 : 0);
            if (mode == "trader-qjoin-order") {
                CFTDKorvReqOrderInsertField order;
                g_sent.fetch_add(api->ReqOrderInsert(&order, 2) == 0 ? 1 : 0);
            }
        } else if (mode == "trader-slow" || mode == "trader-cb-first") {
            // The trading thread releases while this one is still here.
            CFTDKorvReqOrderInsertField order;
            g_sent.fetch_add(api->ReqOrderInsert(&order, 2) == 0 ? 1 : 0);
            Linger(300);
            ++touched;
            slowDone.store(true);
        }
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                          bool) override {
        Enter();
        if (mode == "trader-order" || mode == "trader-slow" || mode == "trader-qjoin-order" ||
            mode == "trader-cb-first") {
            End();
        }
    }

    std::thread releasing;
    std::atomic<bool> callbackEnded{false};

private:
    // A thread that an application starts here is the application's, whatever it is named: as a
    // thread that inherited this one's name would be once the system reuses an ended engine
    // thread's id.
    void StartReleasingThread() {
        releasing = std::thread([this] {
            char name[16];
            std::snprintf(name, sizeof name, ".api/%u",
                          static_cast<unsigned>(gettid()) % 10000000u);
            pthread_setname_np(pthread_self(), name);
            CKorvFtdcTraderApi* facade = api;
            facade->Release();
            g_check.store(callbackEnded.load() ? 1 : 0);
            g_joined.store(true);
            g_released.store(true);
        });
        LingerUntil([] { return g_released.load(); }, 1000);
        callbackEnded.store(true);
    }
    void Dropped() {
        Enter();
        if (mode == "trader-drop-both") {
            // Long enough for the other thread's loss to be under way too.
            Linger(50);
            End();
            return;
        }
        if (mode != "trader-drop-lock" && mode != "trader-drop-join") {
            return;
        }
        std::lock_guard<std::mutex> lock(appMutex);
        if (drops.fetch_add(1) == 0) {
            // The other thread's loss arrives meanwhile and waits for this lock.
            Linger(50);
            End();
        }
    }
    void End() {
        CFTDKorvReqOrderInsertField order;
        g_sent.fetch_add(api->ReqOrderInsert(&order, 5) == 0 ? 1 : 0);
        api->Release();
        t_released = true;
        g_released.store(true);
        CFTDKorvReqQryOrderField query;
        g_refused.store(api->ReqOrderInsert(&order, 3) == -1 && api->ReqQryOrder(&query, 4) == -1);
        g_emptyDay.store(std::strcmp(api->GetTradingDay(), "") == 0);
    }
};

class CMduser : public CKorvFtdcMduserSpi {
public:
    CKorvFtdcMduserApi* api = nullptr;
    std::string mode;

    void OnFrontConnected() override {
        Enter();
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "md");
        api->ReqUserLogin(&login, 1);
    }
    void OnFrontDisconnected(int) override { Enter(); }
    void OnHeartBeatWarning(int) override { Enter(); }
    void OnPackageStart(int, int) override { Enter(); }
    void OnPackageEnd(int, int) override { Enter(); }
    void OnRspError(CFTDKorvRspInfoField*, int, bool) override { Enter(); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        Enter();
        if (mode == "md-login" || mode == "md-late-join") {
            End();
        }
    }
    void OnRspSubMarketData(CFTDKorvSubMarketDataField*, CFTDKorvRspInfoField*, int,
                            bool) override {
        Enter();
    }
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField*) override {
        Enter();
        // Not the first: the engine is then in the middle of the stream.
        if (mode == "md-depth" && ++m_depth == 20) {
            End();
        }
    }

private:
    void End() {
        CFTDKorvSubMarketDataField sub;
        std::strcpy(sub.StockCode, "10000001");
        g_sent.fetch_add(api->ReqSubMarketData(&sub, 2) == 0 ? 1 : 0);
        api->Release();
        t_released = true;
        g_released.store(true);
        g_refused.store(api->ReqSubMarketData(&sub, 3) == -1);
        g_emptyDay.store(std::strcmp(api->GetTradingDay(), "") == 0);
    }
    int m_depth = 0;
};

// What a facade released in a callback still answers once Join has returned.
template <class Api, class Request>
void CheckAfterLateJoin(Api* api, Request request) {
    Linger(300);
    api->Join();
    g_joined.store(true);
    const bool refuses = request() == -1 && std::strcmp(api->GetTradingDay(), "") == 0;
    api->Release();
    g_check.store(refuses && request() == -1 ? 1 : 0);
}

int RunMduser(const std::string& mode, char* front, const char* flow) {
    static CMduser spi;
    spi.mode = mode;
    spi.api = CKorvFtdcMduserApi::CreateFtdcMduserApi(flow);
    spi.api->RegisterSpi(&spi);
    spi.api->RegisterFront(front);
    spi.api->SubscribeMarketDataTopic(100, 0);
    spi.api->Init();
    if (mode == "md-depth") {
        WaitReleased();
    } else if (mode == "md-late-join") {
        CheckAfterLateJoin(spi.api, [] {
            CFTDKorvSubMarketDataField sub;
            return spi.api->ReqSubMarketData(&sub, 6);
        });
    } else {
        spi.api->Join();
        g_joined.store(true);
    }
    return 0;
}

int RunTrader(const std::string& mode, char* front, const char* flow) {
    // Heap-held, so that the slow mode can free it after Join as an application would.
    auto* spi = new CTrader;
    spi->mode = mode;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flow);
    spi->api = api;
    api->RegisterSpi(spi);
    api->RegisterFront(front);
    api->RegisterQryFront(front);
    api->SubscribePrivateTopic(0);
    api->Init();
    if (mode == "trader-order") {
        WaitReleased();
    } else if (mode == "trader-qjoin-main") {
        LingerUntil([] { return g_check.load() != -1; }, 15000);
        api->Release();
        g_released.store(true);
        g_joined.store(true);
        delete spi;
    } else if (mode == "trader-app-first") {
        LingerUntil([spi] { return spi->inPackage.load(); }, 15000);
        spi->mainReleasing.store(true);
        api->Release();
        g_joined.store(true);
        delete spi;
    } else if (mode == "trader-cb-thread") {
        WaitReleased();
        spi->releasing.join();
        delete spi;
    } else if (mode == "trader-cb-first") {
        WaitReleased();
        // Second, on an application thread: returns once no thread of the facade runs.
        api->Release();
        g_check.store(spi->slowDone.load() ? 1 : 0);
        g_joined.store(true);
        delete spi;
    } else if (mode == "trader-drop-lock") {
        WaitReleased();
        Linger(200);
    } else if (mode == "trader-late-join") {
        CheckAfterLateJoin(api, [api] {
            CFTDKorvReqOrderInsertField order;
            return api->ReqOrderInsert(&order, 6);
        });
    } else {
        api->Join();
        g_joined.store(true);
    }
    if (mode == "trader-slow") {
        g_check.store(spi->slowDone.load() ? 1 : 0);
        delete spi;
    }
    return 0;
}

} // namespace

// The leak checker's hook: a forked child has no stacks of the threads that hold what it was
// given, so what they hold would all look lost there. The parent is checked as ever.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return g_mainProcess != 0 && getpid() != g_mainProcess;
}

// Every thread of this program starts here; the refusing thread's starts fail as the system's do.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const TCreate next = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    if (pthread_equal(pthread_self(), g_refusing.load()) != 0) {
        for (int left = g_refusalsLeft.load(); left > 0;) {
            if (g_refusalsLeft.compare_exchange_weak(left, left - 1)) {
                return EAGAIN;
            }
        }
    }
    return next(thread, attributes, routine, argument);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: release_in_callback <mode> <front> <flow folder/>\n");
        return 2;
    }
    g_mainProcess = getpid();
    // A program that hangs is ended: the test sees the signal.
    alarm(20);
    // Registered before the library's own exit steps, so it runs after them.
    std::atexit(PrintResult);
    const std::string mode = argv[1];
    if (mode.compare(0, 5, "pair-") == 0) {
        return RunPair(mode, argv[2], argv[3]);
    }
    if (mode.compare(0, 3, "md-") == 0) {
        return RunMduser(mode, argv[2], argv[3]);
    }
    return RunTrader(mode, argv[2], argv[3]);
}
