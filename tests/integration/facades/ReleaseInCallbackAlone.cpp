// An application that ends its facade from inside a callback, the way a program quits on a failed
// login or after the answer it waited for, and then returns from main at once. The release test
// runs it as a program of its own, so that what happens at its exit is a real process's exit.
//
//   release_in_callback <mode> <front address> <flow folder/>
//
// Modes (where Release is called, and how main waits):
//   trader-login  OnRspUserLogin on the trading thread; main waits in Join
//   trader-order  OnRspOrderInsert on the trading thread; main returns as soon as Release has
//   trader-query  OnRspQueryUserLogin on the query thread; main waits in Join
//   md-login      OnRspUserLogin; main waits in Join
//   md-depth      OnRtnDepthMarketData while more keep arriving; main returns as soon as Release has
//
// At exit, after everything the library finishes by then, it prints one line:
//   result released=R late=L refused=F day=D sent=S
// R 1 when Release returned inside the callback, L callbacks that began after that, F 1 when a
// request made right after Release was refused with -1, D 1 when GetTradingDay gave an empty
// text, S the orders (market-data subscriptions) accepted, the last one just before Release.
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

std::atomic<bool> g_released{false};
std::atomic<int> g_late{0};
std::atomic<int> g_refused{0};
std::atomic<int> g_emptyDay{0};
std::atomic<int> g_sent{0};

void Enter() {
    if (g_released.load()) {
        g_late.fetch_add(1);
    }
}

void PrintResult() {
    std::printf("result released=%d late=%d refused=%d day=%d sent=%d\n",
                g_released.load() ? 1 : 0, g_late.load(), g_refused.load(), g_emptyDay.load(),
                g_sent.load());
    std::fflush(stdout);
}

class CTrader : public CKorvFtdcTraderSpi {
public:
    CKorvFtdcTraderApi* api = nullptr;
    std::string mode;

    void OnFrontConnected() override {
        Enter();
        CFTDKorvReqUserLoginField login;
        std::strcpy(login.UserID, "u1");
        std::strcpy(login.Password, "p1");
        api->ReqUserLogin(&login, 1);
    }
    void OnQryFrontConnected() override { Enter(); }
    void OnFrontDisconnected(int) override { Enter(); }
    void OnQryFrontDisconnected(int) override { Enter(); }
    void OnHeartBeatWarning(int) override { Enter(); }
    void OnPackageStart(int, int) override { Enter(); }
    void OnPackageEnd(int, int) override { Enter(); }
    void OnRtnOrder(CFTDKorvOrderField*) override { Enter(); }
    void OnRspError(CFTDKorvRspInfoField*, int, bool) override { Enter(); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        Enter();
        if (mode == "trader-login") {
            End();
        } else if (mode == "trader-order") {
            CFTDKorvReqOrderInsertField order;
            g_sent.fetch_add(api->ReqOrderInsert(&order, 2) == 0 ? 1 : 0);
        }
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        Enter();
        if (mode == "trader-query") {
            End();
        }
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                          bool) override {
        Enter();
        if (mode == "trader-order") {
            End();
        }
    }

private:
    void End() {
        CFTDKorvReqOrderInsertField order;
        g_sent.fetch_add(api->ReqOrderInsert(&order, 5) == 0 ? 1 : 0);
        api->Release();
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
        if (mode == "md-login") {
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
        g_released.store(true);
        g_refused.store(api->ReqSubMarketData(&sub, 3) == -1);
        g_emptyDay.store(std::strcmp(api->GetTradingDay(), "") == 0);
    }
    int m_depth = 0;
};

// As main waits for the end in the modes that do not join.
void WaitReleased() {
    while (!g_released.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: release_in_callback <mode> <front> <flow folder/>\n");
        return 2;
    }
    // A program that hangs is ended: the test sees the signal.
    alarm(20);
    // Registered before the library's own exit steps, so it runs after them.
    std::atexit(PrintResult);
    const std::string mode = argv[1];
    char* front = argv[2];
    if (mode.compare(0, 3, "md-") == 0) {
        static CMduser spi;
        spi.mode = mode;
        spi.api = CKorvFtdcMduserApi::CreateFtdcMduserApi(argv[3]);
        spi.api->RegisterSpi(&spi);
        spi.api->RegisterFront(front);
        spi.api->SubscribeMarketDataTopic(100, 0);
        spi.api->Init();
        if (mode == "md-login") {
            spi.api->Join();
        } else {
            WaitReleased();
        }
        return 0;
    }
    static CTrader spi;
    spi.mode = mode;
    spi.api = CKorvFtdcTraderApi::CreateFtdcTraderApi(argv[3]);
    spi.api->RegisterSpi(&spi);
    spi.api->RegisterFront(front);
    spi.api->RegisterQryFront(front);
    spi.api->SubscribePrivateTopic(0);
    spi.api->Init();
    if (mode == "trader-order") {
        WaitReleased();
    } else {
        spi.api->Join();
    }
    return 0;
}
