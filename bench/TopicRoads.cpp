// Packages per second and CPU per package on the two roads from the loopback test front: a topic
// subscribed before the session (each package counted in the topic's counter file) and a topic
// subscribed while the session stands (handed on uncounted). Market data through the market-data
// library, order returns through the trading library; each road at full speed and paced by the
// front at about 100k, 10k and 1k packages per second (a batch every millisecond, so one package
// to a reactor turn at 1k), where the CPU per package of the library's threads is what counts.
// Beside them, timed in the same run, one pwrite of a counter line and one fstat of a file: what
// the counter's system calls per package (also shown: pwrites, fstats, looks at the counter's
// name, which come once a second at most, readings of the file-size limit, and all four
// together) cost at the least.
//   TopicRoads [packages [seconds]]   (200000 packages at full speed by default; each paced
//                                     rate runs 2 s)
#include "CounterSyscalls.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> g_received{0};
std::atomic<int> g_logins{0};
std::atomic<bool> g_connected{false};

class CMdEvents : public CKorvFtdcMduserSpi {
public:
    void OnFrontConnected() override { g_connected = true; }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++g_logins;
    }
    void OnRtnDepthMarketData(CFTDKorvDepthMarketDataField*) override { ++g_received; }
};

class CTraderEvents : public CKorvFtdcTraderSpi {
public:
    void OnFrontConnected() override { g_connected = true; }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++g_logins;
    }
    void OnRtnOrder(CFTDKorvOrderField*) override { ++g_received; }
};

template <typename Value>
bool WaitFor(const std::atomic<Value>& value, Value target, int seconds = 60) {
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (value.load() < target) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double CpuSeconds(int who) {
    rusage usage;
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of every thread but this one, which paces the front and waits: the library's threads.
double LibraryCpuSeconds() {
    return CpuSeconds(RUSAGE_SELF) - CpuSeconds(RUSAGE_THREAD);
}

struct TRoad {
    double perSecond = 0;
    double cpuMicros = 0;
    double pwrites = 0;   // per package
    double fstats = 0;    // per package
    double looks = 0;     // per package
    double limits = 0;    // per package
    double Calls() const { return pwrites + fstats + looks + limits; }
};

// What the front publishes: topic, TID, and the one record of each package.
struct TPublish {
    std::string topic;
    std::string tid;
    std::string fieldId;
    std::string hex;
};

bool Publish(korv_test::CFrontProcess& front, const TPublish& what, long count) {
    return front.Command("publish " + what.topic + " " + what.tid + " " + std::to_string(count) +
                             " " + what.fieldId + " " + what.hex,
                         nullptr, 60000);
}

// Publishes count packages on the topic and times their arrival. A rate above 0 paces the front:
// a batch every millisecond, so that the library sleeps between them as it does at that rate.
bool Measure(korv_test::CFrontProcess& front, const TPublish& what, long count, TRoad* road,
             long rate = 0) {
    long target = g_received.load() + count;
    double cpu = LibraryCpuSeconds();
    const korv_bench::TSyscalls calls = korv_bench::SyscallsNow();
    auto start = Clock::now();
    if (rate <= 0) {
        if (!Publish(front, what, count)) {
            return false;
        }
        start = Clock::now();
    } else {
        const long batch = std::max(1L, rate / 1000);
        const auto interval = std::chrono::microseconds(1000000L * batch / rate);
        long sent = 0;
        for (int i = 0; sent < count; ++i) {
            std::this_thread::sleep_until(start + i * interval);
            const long n = std::min(batch, count - sent);
            if (!Publish(front, what, n)) {
                return false;
            }
            sent += n;
        }
    }
    if (!WaitFor(g_received, target)) {
        return false;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    road->perSecond = count / seconds;
    road->cpuMicros = (LibraryCpuSeconds() - cpu) * 1e6 / count;
    const korv_bench::TSyscalls made = korv_bench::SyscallsNow() - calls;
    road->pwrites = static_cast<double>(made.pwrites) / count;
    road->fstats = static_cast<double>(made.fstats) / count;
    road->looks = static_cast<double>(made.looks) / count;
    road->limits = static_cast<double>(made.limits) / count;
    return true;
}

// Full speed, then paced at about 100k, 10k and 1k packages per second for 2 s each.
constexpr long kRates[] = {0, 100000, 10000, 1000};
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];

long g_pacedSeconds = 2;

long CountAt(long rate, long fullSpeedCount) {
    return rate > 0 ? g_pacedSeconds * rate : fullSpeedCount;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Logs in, measures the subscribed topic at each rate, subscribes the other one, logs in again so
// that the front publishes it on this session, and measures it at each rate.
// Once per rate, right after the subscribed road, the single calls are timed on a file beside the
// counter files.
template <typename Api, typename Login>
bool RunRoads(korv_test::CFrontProcess& front, Api* api, Login login, void (*subscribe)(Api*),
              const TPublish& subscribed, const TPublish& unsubscribed, long count,
              const std::string& scratch, TRoad counted[kRateCount], TRoad uncounted[kRateCount],
              korv_bench::TFileCallCosts calls[kRateCount]) {
    g_received = 0;
    g_logins = 0;
    g_connected = false;
    api->Init();
    if (!WaitFor(g_connected, true) || login(api, 1) != 0 || !WaitFor(g_logins, 1)) {
        return false;
    }
    // A first pass warms both sides up.
    TRoad warm;
    if (!Measure(front, subscribed, count / 10, &warm)) {
        return false;
    }
    for (int i = 0; i < kRateCount; ++i) {
        if (!Measure(front, subscribed, CountAt(kRates[i], count), &counted[i], kRates[i])) {
            return false;
        }
        calls[i] = korv_bench::TimeFileCalls(scratch, 20000);
    }
    subscribe(api);
    if (login(api, 2) != 0 || !WaitFor(g_logins, 2) ||
        !Measure(front, unsubscribed, count / 10, &warm)) {
        return false;
    }
    for (int i = 0; i < kRateCount; ++i) {
        if (!Measure(front, unsubscribed, CountAt(kRates[i], count), &uncounted[i], kRates[i])) {
            return false;
        }
    }
    return true;
}

void PrintHeader() {
    printf("%-26s| %-63s| %-46s| %-8s| %-6s| %-6s\n", "", "subscribed (counted)",
           "unsubscribed", "counted", "one", "one");
    printf("%-13s %-12s| %9s %7s %8s %6s %8s %7s %6s | %9s %7s %8s %6s %8s | %7s | %6s| %6s\n",
           "road", "pace", "pkg/s", "us CPU", "pwrite", "fstat", "look", "limit", "calls",
           "pkg/s", "us CPU", "pwrite", "fstat", "look", "+us CPU", "pwrite", "fstat");
}

void Print(const char* what, const TRoad counted[kRateCount], const TRoad uncounted[kRateCount],
           const korv_bench::TFileCallCosts calls[kRateCount]) {
    for (int i = 0; i < kRateCount; ++i) {
        char pace[32];
        if (kRates[i] > 0) {
            snprintf(pace, sizeof pace, "at %ld/s", kRates[i]);
        } else {
            snprintf(pace, sizeof pace, "full speed");
        }
        const TRoad& c = counted[i];
        const TRoad& u = uncounted[i];
        printf("%-13s %-12s| %9.0f %7.3f %8.3f %6.3f %8.5f %7.5f %6.3f | %9.0f %7.3f %8.3f %6.3f "
               "%8.5f | %+7.3f | %6.3f| %6.3f\n",
               what, pace, c.perSecond, c.cpuMicros, c.pwrites, c.fstats, c.looks, c.limits,
               c.Calls(), u.perSecond, u.cpuMicros, u.pwrites, u.fstats, u.looks,
               c.cpuMicros - u.cpuMicros, calls[i].pwrite, calls[i].fstat);
    }
}

} // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? atol(argv[1]) : 200000;
    if (argc > 2) {
        g_pacedSeconds = std::max(1L, atol(argv[2]));
    }
    korv_test::CFrontProcess front;
    if (!front.Start()) {
        fprintf(stderr, "the test front did not start\n");
        return 1;
    }
    char folder[] = "/tmp/korv-roads-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    std::string flowPath = std::string(folder) + "/";
    std::string address = front.Location();

    // Depth record: TradingDay and StockCode set, the rest zero, at its full size.
    std::string depth(299, '\0');
    memcpy(&depth[0], "20261215", 8);
    memcpy(&depth[10], "10000001", 8);
    const std::string depthHex = Hex(depth);
    const std::string orderHex = Hex(std::string(198, '\0'));

    const std::string scratch = flowPath + "pwrite.con";
    TRoad mdCounted[kRateCount], mdUncounted[kRateCount];
    TRoad rtnCounted[kRateCount], rtnUncounted[kRateCount];
    korv_bench::TFileCallCosts mdCalls[kRateCount], rtnCalls[kRateCount];
    {
        CMdEvents spi;
        CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        api->SubscribeMarketDataTopic(100, 2);
        auto login = [](CKorvFtdcMduserApi* a, int id) {
            CFTDKorvReqUserLoginField field;
            std::strcpy(field.UserID, "md");
            return a->ReqUserLogin(&field, id);
        };
        bool ok = RunRoads<CKorvFtdcMduserApi>(
            front, api, login, [](CKorvFtdcMduserApi* a) { a->SubscribeMarketDataTopic(101, 2); },
            {"100", "0x50c8", "0x30d1", depthHex},
            {"101", "0x50c8", "0x30d1", depthHex}, count, scratch, mdCounted, mdUncounted,
            mdCalls);
        api->Release();
        if (!ok) {
            fprintf(stderr, "market data: no result\n");
            return 1;
        }
    }
    {
        CTraderEvents spi;
        CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        api->SubscribePrivateTopic(2);
        auto login = [](CKorvFtdcTraderApi* a, int id) {
            CFTDKorvReqUserLoginField field;
            std::strcpy(field.UserID, "trader");
            return a->ReqUserLogin(&field, id);
        };
        bool ok = RunRoads<CKorvFtdcTraderApi>(
            front, api, login, [](CKorvFtdcTraderApi* a) { a->SubscribePublicTopic(2); },
            {"2", "0x5040", "0x3040", orderHex},
            {"3", "0x5040", "0x3040", orderHex}, count, scratch, rtnCounted, rtnUncounted,
            rtnCalls);
        api->Release();
        if (!ok) {
            fprintf(stderr, "order returns: no result\n");
            return 1;
        }
    }
    fflush(stdout);
    PrintHeader();
    Print("market data", mdCounted, mdUncounted, mdCalls);
    Print("order returns", rtnCounted, rtnUncounted, rtnCalls);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    front.Stop();
    return 0;
}
