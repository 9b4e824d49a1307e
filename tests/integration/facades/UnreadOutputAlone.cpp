// A program whose standard output nobody reads, as a daemon's behind a log pipe that stopped
// being read. The unread-output test runs it as a program of its own, with descriptor 1 a pipe:
//
//   unread_output full <front> <flow folder/> <packages> <report descriptor>
//       the test holds the pipe's read end and never reads it; the program fills the pipe
//       before its first Init, so that every line of the libraries finds it full.
//   unread_output closed <front> <flow folder/> <packages> <report descriptor>
//       the pipe's read end is closed: every write to it fails (SIGPIPE open, as by default).
//   unread_output read <front> <flow folder/> <packages> <report descriptor>
//       the pipe is read all along, for how long the Releases take otherwise.
//
// A trading facade (trading and query front, private topic) and a market-data facade (topic 100)
// log in; the trader's order is answered, and each gets the packages the front published on its
// topic before. It reports, on the descriptor given:
//   trader login=L query=Q order=O private=N md login=M depth=D
//   released in <milliseconds both Releases took>
#include "AloneFacades.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One limit for every wait of the program, well before the alarm, so that a Release that hangs
// is told by its missing "released" line.
const auto g_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

bool WaitUntil(const std::atomic<int>& value, int want) {
    return korv_alone::WaitUntil(value, want, g_deadline);
}

class CTrader final : public korv_alone::CTraderLoggingIn {
public:
    std::atomic<int> queryIn{0};
    std::atomic<int> orders{0};

    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField* info, int,
                             bool) override {
        queryIn = info == nullptr || info->ErrorID == 0 ? 1 : 0;
    }
    void OnRtnOrder(CFTDKorvOrderField*) override { ++orders; }
};

class CMduser final : public korv_alone::CMduserLoggingIn {
public:
    std::atomic<int> depth{0};

    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField*) override { ++depth; }
};

CTrader g_trader;
CMduser g_md;

using korv_alone::Report;

// Writes to descriptor 1 until the pipe takes no more; it blocks again afterwards.
void FillStandardOutput() {
    const int flags = fcntl(1, F_GETFL);
    fcntl(1, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (write(1, filler.data(), filler.size()) > 0) {
    }
    fcntl(1, F_SETFL, flags);
}

} // namespace

int main(int argc, char** argv) {
    alarm(60);
    if (argc != 6) {
        return 2;
    }
    const std::string mode = argv[1];
    char* front = argv[2];
    const std::string flow = argv[3];
    const int packages = std::atoi(argv[4]);
    const int report = std::atoi(argv[5]);
    if (mode == "full") {
        FillStandardOutput();
    } else if (mode != "closed" && mode != "read") {
        return 2;
    }

    g_trader.api = CKorvFtdcTraderApi::CreateFtdcTraderApi((flow + "t").c_str());
    g_trader.api->RegisterSpi(&g_trader);
    g_trader.api->RegisterFront(front);
    g_trader.api->RegisterQryFront(front);
    g_trader.api->SubscribePrivateTopic(0);
    g_md.api = CKorvFtdcMduserApi::CreateFtdcMduserApi((flow + "m").c_str());
    g_md.api->RegisterSpi(&g_md);
    g_md.api->RegisterFront(front);
    g_md.api->SubscribeMarketDataTopic(100, 0);
    g_trader.api->Init();
    g_md.api->Init();

    const bool traderIn = WaitUntil(g_trader.loggedIn, 1);
    const bool queryIn = WaitUntil(g_trader.queryIn, 1);
    CFTDKorvReqOrderInsertField order;
    const bool answered = traderIn && g_trader.api->ReqOrderInsert(&order, 2) == 0 &&
                          WaitUntil(g_trader.answered, 1);
    const bool mdIn = WaitUntil(g_md.loggedIn, 1);
    WaitUntil(g_trader.orders, packages);
    WaitUntil(g_md.depth, packages);
    Report(report, "trader login=" + std::to_string(traderIn) + " query=" +
                       std::to_string(queryIn) + " order=" + std::to_string(answered) +
                       " private=" + std::to_string(g_trader.orders.load()) +
                       " md login=" + std::to_string(mdIn) +
                       " depth=" + std::to_string(g_md.depth.load()));
    const auto releasing = std::chrono::steady_clock::now();
    g_trader.api->Release();
    g_md.api->Release();
    const auto released = std::chrono::steady_clock::now() - releasing;
    Report(report,
           "released in " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(released).count()));
    return 0;
}
