// A long-running program set up as daemons and services are, with a trading and a market-data
// facade. The daemon test runs it as a program of its own, so that the descriptors it starts
// without and the signals it blocks are a whole process's:
//
//   daemon_program stdin <front> <flow folder/>
//       closes descriptor 0 just before the first Init, as a service started without standard
//       input has none; reports on standard output.
//   daemon_program closed <front> <flow folder/> <report descriptor>
//       started with 0, 1 and 2 closed; once logged in it writes to standard output and standard
//       error, as a stray line of a daemon does; reports on the descriptor given.
//   daemon_program closed-in-main <front> <flow folder/> <report descriptor>
//       the same, but closes 0, 1 and 2 itself as main begins, once both libraries are loaded.
//   daemon_program signal <front> <flow folder/> <signal number>
//       once logged in, blocks the signal in main, waits for it in a watching thread and sends it
//       to the process; the watcher shuts the facades down and the program ends with status 0.
//
// It reports:
//   trader login=L order=O md login=M sub=S   (1 for each that was answered)
//   fd N: T                                   (for 0, 1 and 2: what the descriptor is, "-" when
//                                              it is closed)
//   watcher got N                             (signal mode: the signal the watcher took)
#include "AloneFacades.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

bool WaitUntil(const std::atomic<int>& value, int milliseconds = 10000) {
    return korv_alone::WaitUntil(
        value, 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

using CTrader = korv_alone::CTraderLoggingIn;

class CMduser final : public korv_alone::CMduserLoggingIn {
public:
    std::atomic<int> subscribed{0};

    void OnRspSubMarketData(CFTDKorvSubMarketDataField*, CFTDKorvRspInfoField*, int,
                            bool) override {
        subscribed = 1;
    }
};

CTrader g_trader;
CMduser g_md;

using korv_alone::Report;

// What descriptor n is, as /proc names it; "-" when it is closed. Nothing is opened to look.
std::string Standard(int n) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", n);
    char target[256];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length < 0 ? std::string("-") : std::string(target, static_cast<size_t>(length));
}

// Logs both facades in and has each answer one request. closeStdin: descriptor 0 goes just
// before the first Init.
void Work(char* front, const std::string& flow, bool closeStdin, int report) {
    g_trader.api = CKorvFtdcTraderApi::CreateFtdcTraderApi((flow + "t").c_str());
    g_trader.api->RegisterSpi(&g_trader);
    g_trader.api->RegisterFront(front);
    g_trader.api->SubscribePrivateTopic(0);
    g_trader.api->SubscribePublicTopic(0);
    g_md.api = CKorvFtdcMduserApi::CreateFtdcMduserApi((flow + "m").c_str());
    g_md.api->RegisterSpi(&g_md);
    g_md.api->RegisterFront(front);
    g_md.api->SubscribeMarketDataTopic(100, 0);
    if (closeStdin) {
        close(0);
    }
    g_trader.api->Init();
    g_md.api->Init();

    const bool traderIn = WaitUntil(g_trader.loggedIn);
    CFTDKorvReqOrderInsertField order;
    const bool answered = traderIn && g_trader.api->ReqOrderInsert(&order, 2) == 0 &&
                          WaitUntil(g_trader.answered);
    const bool mdIn = WaitUntil(g_md.loggedIn);
    CFTDKorvSubMarketDataField sub;
    std::strcpy(sub.StockCode, "10000001");
    const bool subscribed =
        mdIn && g_md.api->ReqSubMarketData(&sub, 3) == 0 && WaitUntil(g_md.subscribed);
    Report(report, "trader login=" + std::to_string(traderIn) + " order=" +
                       std::to_string(answered) + " md login=" + std::to_string(mdIn) +
                       " sub=" + std::to_string(subscribed));
}

void ReportStandard(int report) {
    for (int n = 0; n < 3; ++n) {
        Report(report, "fd " + std::to_string(n) + ": " + Standard(n));
    }
}

void ReleaseAll() {
    g_trader.api->Release();
    g_md.api->Release();
}

int RunSignal(char* front, const std::string& flow, int signal) {
    Work(front, flow, false, 1);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread watcher([&set] {
        int got = 0;
        sigwait(&set, &got);
        Report(1, "watcher got " + std::to_string(got));
        ReleaseAll();
    });
    kill(getpid(), signal);
    watcher.join();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    alarm(60);
    if (argc < 4) {
        return 2;
    }
    const std::string mode = argv[1];
    char* front = argv[2];
    const std::string flow = argv[3];
    if (mode == "signal" && argc == 5) {
        return RunSignal(front, flow, std::atoi(argv[4]));
    }
    const bool closed = (mode == "closed" || mode == "closed-in-main") && argc == 5;
    if (!closed && mode != "stdin") {
        return 2;
    }
    if (mode == "closed-in-main") {
        close(0);
        close(1);
        close(2);
    }
    if (closed) {
        // As daemons do: a line printed to a closed standard stream may meet, for an instant, a
        // pipe that a sanitizer's runtime holds there, and must fail rather than end the program.
        signal(SIGPIPE, SIG_IGN);
    }
    const int report = closed ? std::atoi(argv[4]) : 1;
    Work(front, flow, !closed, report);
    if (closed) {
        std::printf("stray standard output line\n");
        std::fflush(stdout);
        std::fprintf(stderr, "stray standard error line\n");
        errno = EIO;
        std::perror("stray perror");
    }
    ReportStandard(report);
    ReleaseAll();
    return 0;
}
