// Orders and queries through the trading facade against the raw front, beside plain sockets that
// move the same bytes between the same threads: the application thread sends, a receiving thread
// takes the answer and wakes it. Prints p50, p99 and p99.9 of the order and query round trips (one
// outstanding) and the pipelined orders per second, each with its raw baseline and their ratio.
//
//   build/bench/FacadeTradeBench [orders]      (default 20000 orders; queries and the pipeline
//                                               use the same count)
#include "KorvFtdcTraderApi.h"
#include "RawFront.h"

#include <condition_variable>
#include <cstdlib>
#include <string>

namespace {

using namespace korv_bench;

constexpr int kWarmup = 1000;

// Answers counted on one thread, awaited on another.
class CCounter {
public:
    void Add() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            ++m_count;
        }
        m_changed.notify_one();
    }
    bool WaitFor(long count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_count >= count; });
    }
    long Count() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    long m_count = 0;
};

class CTraderSpi : public CKorvFtdcTraderSpi {
public:
    CCounter connected, queryConnected, loggedIn, queryLoggedIn, orders, queries;

    void OnFrontConnected() override { connected.Add(); }
    void OnQryFrontConnected() override { queryConnected.Add(); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        loggedIn.Add();
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        queryLoggedIn.Add();
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                          bool) override {
        orders.Add();
    }
    void OnRspQryInvestorAccount(CFTDKorvInvestorAccountField*, CFTDKorvRspInfoField*, int,
                                 bool last) override {
        if (last) {
            queries.Add();
        }
    }
};

struct TRoundTrips {
    double p50 = 0, p99 = 0, p999 = 0;
};

TRoundTrips Figures(std::vector<double> rtt) {
    TRoundTrips r;
    r.p50 = Quantile(rtt, 0.50);
    r.p99 = Quantile(rtt, 0.99);
    r.p999 = Quantile(rtt, 0.999);
    return r;
}

double Micros(TClock::time_point a, TClock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

CFTDKorvReqOrderInsertField Order() {
    CFTDKorvReqOrderInsertField order{};
    std::strcpy(order.InvestorID, "0012345678");
    order.ExchangeID = '1';
    std::strcpy(order.StockCode, "10004321");
    order.OrderType = '0';
    order.PriceType = '2';
    order.Volume = 10;
    order.Price = 0.1234;
    return order;
}

// Sends one request, retrying while the flow control holds it back (-2, -3) or the dialog flow
// is full of entries not yet sent (-1), for ten seconds at most.
template <class F>
bool Send(F request) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int r = request();
        if (r == 0) {
            return true;
        }
        if ((r != -1 && r != -2 && r != -3) || std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
}

// Round trips of one request kind, one outstanding; empty on failure.
template <class F>
std::vector<double> FacadeRoundTrips(CCounter& answers, long count, F request) {
    std::vector<double> rtt;
    rtt.reserve(static_cast<size_t>(count));
    long base = answers.Count();
    for (long i = 0; i < kWarmup + count; ++i) {
        TClock::time_point t0 = TClock::now();
        if (!Send([&] { return request(static_cast<int>(i + 1)); }) || !answers.WaitFor(base + i + 1)) {
            return {};
        }
        if (i >= kWarmup) {
            rtt.push_back(Micros(t0, TClock::now()));
        }
    }
    return rtt;
}

// A plain client socket to the raw front, with the receiving thread that counts its answers.
class CRawClient {
public:
    bool Connect(uint16_t port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return false;
        }
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_reader = std::thread([this] {
            CFrameReader reader;
            TPackageView view;
            while (reader.Fill(m_fd)) {
                while (reader.Next(view)) {
                    m_answers.Add();
                }
            }
        });
        return true;
    }
    ~CRawClient() {
        if (m_fd >= 0) {
            shutdown(m_fd, SHUT_RDWR);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // The request as the facade frames it: one record, numbered on its series.
    bool Request(uint32_t tid, uint16_t series, uint16_t fieldId, uint16_t size, int requestId) {
        CFrameBuilder frame(tid, series, ++m_sent[series], static_cast<uint32_t>(requestId));
        frame.AddRecord(fieldId, size);
        const std::vector<uint8_t>& bytes = frame.Finish();
        return SendAll(m_fd, bytes.data(), bytes.size());
    }
    CCounter& Answers() { return m_answers; }

private:
    int m_fd = -1;
    std::thread m_reader;
    CCounter m_answers;
    std::map<uint16_t, uint32_t> m_sent;
};

void PrintRoundTrips(const char* what, const TRoundTrips& f, const TRoundTrips& raw) {
    printf("%s round trip us: p50 %.1f raw %.1f ratio %.2f | p99 %.1f raw %.1f ratio %.2f | "
           "p99.9 %.1f raw %.1f ratio %.2f\n",
           what, f.p50, raw.p50, f.p50 / raw.p50, f.p99, raw.p99, f.p99 / raw.p99, f.p999,
           raw.p999, f.p999 / raw.p999);
}

int Fail(const char* what) {
    fprintf(stderr, "FacadeTradeBench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? atol(argv[1]) : 20000;
    CRawFront front;
    if (count <= 0 || !front.Start()) {
        return Fail("cannot start the raw front");
    }
    char folder[] = "/tmp/korv-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return Fail("cannot make a flow folder");
    }
    std::string address = front.Address();
    CTraderSpi spi;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi((std::string(folder) + "/").c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->RegisterQryFront(&address[0]);
    api->Init();
    CFTDKorvReqUserLoginField login{};
    std::strcpy(login.UserID, "bench");
    // The login's query limits reach the query connection only when it is connected by then;
    // otherwise the default 5 queries a second would hold the query round trips back.
    if (!spi.connected.WaitFor(1) || !spi.queryConnected.WaitFor(1) ||
        api->ReqUserLogin(&login, 1) != 0 || !spi.loggedIn.WaitFor(1) ||
        !spi.queryLoggedIn.WaitFor(1)) {
        return Fail("the facade did not log in");
    }
    fflush(stdout);

    CFTDKorvReqOrderInsertField order = Order();
    CFTDKorvReqQryInvestorAccountField query{};
    std::strcpy(query.InvestorID, "0012345678");

    // One outstanding.
    std::vector<double> orderRtt = FacadeRoundTrips(
        spi.orders, count, [&](int id) { return api->ReqOrderInsert(&order, id); });
    std::vector<double> queryRtt = FacadeRoundTrips(
        spi.queries, count, [&](int id) { return api->ReqQryInvestorAccount(&query, id); });
    if (orderRtt.empty() || queryRtt.empty()) {
        return Fail("a facade round trip went unanswered");
    }

    // Pipelined: send all, then wait for the last answer.
    long base = spi.orders.Count();
    TClock::time_point p0 = TClock::now();
    for (long i = 0; i < count; ++i) {
        if (!Send([&] { return api->ReqOrderInsert(&order, static_cast<int>(i + 1)); })) {
            return Fail("a pipelined order was refused");
        }
    }
    if (!spi.orders.WaitFor(base + count, 60000)) {
        return Fail("pipelined orders went unanswered");
    }
    double facadeRate = static_cast<double>(count) / (Micros(p0, TClock::now()) * 1e-6);
    api->Release();

    // The same on plain sockets.
    std::vector<double> rawOrderRtt, rawQueryRtt;
    double rawRate = 0;
    {
        CRawClient raw;
        if (!raw.Connect(front.Port())) {
            return Fail("the raw client cannot connect");
        }
        CCounter& answers = raw.Answers();
        rawOrderRtt = FacadeRoundTrips(answers, count, [&](int id) {
            return raw.Request(0x5018, 1, 0x3017, 86, id) ? 0 : -1;
        });
        rawQueryRtt = FacadeRoundTrips(answers, count, [&](int id) {
            return raw.Request(0x50a2, 4, 0x30a2, 20, id) ? 0 : -1;
        });
        long rawBase = answers.Count();
        TClock::time_point r0 = TClock::now();
        for (long i = 0; i < count; ++i) {
            if (!raw.Request(0x5018, 1, 0x3017, 86, static_cast<int>(i + 1))) {
                return Fail("a raw pipelined order failed");
            }
        }
        if (!answers.WaitFor(rawBase + count, 60000)) {
            return Fail("raw pipelined orders went unanswered");
        }
        rawRate = static_cast<double>(count) / (Micros(r0, TClock::now()) * 1e-6);
    }
    if (rawOrderRtt.empty() || rawQueryRtt.empty()) {
        return Fail("a raw round trip went unanswered");
    }

    printf("%ld orders and queries, one outstanding, application thread sending\n", count);
    PrintRoundTrips("order", Figures(orderRtt), Figures(rawOrderRtt));
    PrintRoundTrips("query", Figures(queryRtt), Figures(rawQueryRtt));
    printf("pipelined orders per second: %.0f raw %.0f ratio %.2f\n", facadeRate, rawRate,
           facadeRate / rawRate);
    front.Stop();
    return 0;
}
