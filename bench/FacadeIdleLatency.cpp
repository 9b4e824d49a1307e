// Both libraries as an application meets them, against the loopback test front in a child
// process: CPU time of idle logged-in sessions, and order and query round trips of the trading
// library (request sent on the application's thread, which waits for the response callback), and
// how long Release of each idle facade takes.
#include "BenchWaits.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The counters go up in the library's callbacks and are read by the application thread through
// WaitFor and RoundTrip.
class CTraderSpi : public CKorvFtdcTraderSpi {
public:
    std::atomic<int> connected{0}, qryConnected{0}, login{0}, qryLogin{0}, orders{0}, queries{0};
    void OnFrontConnected() override { ++connected; }
    void OnQryFrontConnected() override { ++qryConnected; }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++login;
    }
    void OnRspQueryUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int,
                             bool) override {
        ++qryLogin;
    }
    void OnRspOrderInsert(CFTDKorvRspOrderInsertField*, CFTDKorvRspInfoField*, int,
                          bool last) override {
        // Only the last part of a response counts. A response split into several parts therefore
        // adds one, and RoundTrip ends at its last part.
        if (last) {
            orders.fetch_add(1, std::memory_order_release);
        }
    }
    void OnRspQryOrder(CFTDKorvOrderField*, CFTDKorvRspInfoField*, int, bool last) override {
        if (last) {
            queries.fetch_add(1, std::memory_order_release);
        }
    }
};

class CMdSpi : public CKorvFtdcMduserSpi {
public:
    std::atomic<int> connected{0}, login{0};
    void OnFrontConnected() override { ++connected; }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++login;
    }
};

using korv_bench::WaitFor;

// User plus system time of the whole process, all threads together.
double CpuMilliseconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Run time of each thread of the process in nanoseconds, by thread id and name.
std::map<std::string, long long> ThreadTimes() {
    // Keys are "id name", so threads sharing a name stay apart. An unreadable task folder gives an
    // empty map.
    std::map<std::string, long long> times;
    DIR* dir = opendir("/proc/self/task");
    // readdir is called only when opendir succeeded, so a null folder ends the loop at once.
    while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::ifstream sched(base + "/schedstat");
        std::string name;
        long long ns = 0;
        std::getline(comm, name);
        // The first field of schedstat is the thread's time on the CPU in nanoseconds.
        sched >> ns;
        times[std::string(e->d_name) + " " + name] = ns;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return times;
}

// CPU milliseconds per second of the whole process over a few idle seconds; with KORV_THREADS
// set, each thread's share as well.
double IdleCpu(int seconds) {
    // A one-second pause lets the work after connecting and logging in pass before the readings
    // start.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::map<std::string, long long> threads = ThreadTimes();
    double before = CpuMilliseconds();
    TClock::time_point t0 = TClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = std::chrono::duration<double>(TClock::now() - t0).count();
    // CPU per wall second, e.g. 6 ms over 3.0 s gives 2.0 ms/s.
    double cpu = (CpuMilliseconds() - before) / elapsed;
    if (getenv("KORV_THREADS") != nullptr) {
        // A thread started after the first reading finds 0 in threads, so all its run time counts.
        for (const auto& t : ThreadTimes()) {
            printf("    thread %-24s %.3f ms/s\n", t.first.c_str(),
                   double(t.second - threads[t.first]) / 1e6 / elapsed);
        }
    }
    return cpu;
}

// Takes the samples by value, so the caller's vector stays in its order. Rounds to the nearest
// rank: with q 0.99 and 1800 samples, 0.99 × 1799 + 0.5 = 1781.51, which gives index 1781.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// One request and a spin until its last response; microseconds, or -1 when refused.
template <class Send>
double RoundTrip(std::atomic<int>& answered, Send send) {
    // The count is read before the request goes out, so any answer that arrives after it ends the
    // wait.
    int before = answered.load(std::memory_order_acquire);
    TClock::time_point t0 = TClock::now();
    if (send() != 0) {
        return -1;
    }
    TClock::time_point limit = t0 + std::chrono::seconds(5);
    // Spins without sleeping, so a wake-up delay is not added to the round trip. Gives up after
    // five seconds.
    while (answered.load(std::memory_order_acquire) == before) {
        if (TClock::now() > limit) {
            return -1;
        }
    }
    return std::chrono::duration<double, std::micro>(TClock::now() - t0).count();
}

// Release of a facade that has nothing left to send, from the application's thread, against a
// front that closes as soon as the library has ended its writing: a few milliseconds.
template <class Api> void TimedRelease(const char* library, Api* api) {
    // Measured from the application's thread around Release alone; the facade is not used after
    // this.
    const TClock::time_point start = TClock::now();
    api->Release();
    printf("%s, idle logged-in facade: Release from the application took %.2f ms\n", library,
           std::chrono::duration<double, std::milli>(TClock::now() - start).count());
}

// Prints p50, p99 and the number of samples kept.
void Row(const char* name, std::vector<double>& v) {
    printf("  %-28s %8.1f %8.1f  (%zu)\n", name, Quantile(v, 0.5), Quantile(v, 0.99), v.size());
}

int Trader(korv_test::CFrontProcess& front, const std::string& dir, int rounds) {
    std::string address = front.Location();
    CTraderSpi spi;
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi((dir + "/t").c_str());
    api->RegisterSpi(&spi);
    // The trading and query fronts are given the same address, so both connections go to the one
    // test front.
    api->RegisterFront(&address[0]);
    api->RegisterQryFront(&address[0]);
    api->Init();
    if (!WaitFor(spi.connected, 1) || !WaitFor(spi.qryConnected, 1)) {
        fprintf(stderr, "trading fronts not connected\n");
        return 1;
    }
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "u1");
    std::strcpy(login.Password, "p1");
    // One login request, but both logins are awaited: the one on the trading front and the one on
    // the query front.
    api->ReqUserLogin(&login, 1);
    if (!WaitFor(spi.login, 1) || !WaitFor(spi.qryLogin, 1)) {
        fprintf(stderr, "trading login failed\n");
        return 1;
    }
    printf("trading library, one logged-in session per engine, idle: %.2f ms CPU per second\n",
           IdleCpu(3));

    CFTDKorvReqOrderInsertField order;
    std::strcpy(order.StockCode, "10000001");
    order.Volume = 1;
    CFTDKorvReqQryOrderField query;
    std::vector<double> ordersBackToBack, ordersPaced, queriesPaced;
    // 2000 orders back to back, the first 200 left out as warm-up, so at most 1800 samples;
    // request ids start at 10.
    for (int i = 0; i < 2000; ++i) {
        double us = RoundTrip(spi.orders, [&] { return api->ReqOrderInsert(&order, i + 10); });
        if (us >= 0 && i >= 200) {
            ordersBackToBack.push_back(us);
        }
    }
    // The query engine admits 5 queries a second: orders and queries take turns at that pace.
    for (int i = 0; i < rounds; ++i) {
        // A 100 ms pause before each order and each query puts each kind 200 ms apart, which is
        // five queries a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double us = RoundTrip(spi.orders, [&] { return api->ReqOrderInsert(&order, i + 10); });
        if (us >= 0) {
            ordersPaced.push_back(us);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        us = RoundTrip(spi.queries, [&] { return api->ReqQryOrder(&query, i + 10); });
        if (us >= 0) {
            queriesPaced.push_back(us);
        }
    }
    printf("round trips, application thread sending, us   p50      p99\n");
    Row("order, back to back", ordersBackToBack);
    Row("order, every 200 ms", ordersPaced);
    Row("query, every 200 ms", queriesPaced);
    printf("  query p50 / order p50 (paced): %.2f (target at most 1.50)\n",
           Quantile(queriesPaced, 0.5) / Quantile(ordersPaced, 0.5));
    TimedRelease("trading library", api);
    return 0;
}

// Runs only after the trading run has succeeded, against the same front and under the same
// temporary folder.
int Mduser(korv_test::CFrontProcess& front, const std::string& dir) {
    std::string address = front.Location();
    CMdSpi spi;
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi((dir + "/m").c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    if (!WaitFor(spi.connected, 1)) {
        fprintf(stderr, "market-data front not connected\n");
        return 1;
    }
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "u1");
    std::strcpy(login.Password, "p1");
    api->ReqUserLogin(&login, 1);
    if (!WaitFor(spi.login, 1)) {
        fprintf(stderr, "market-data login failed\n");
        return 1;
    }
    printf("market-data library, one logged-in session, idle: %.2f ms CPU per second\n",
           IdleCpu(3));
    TimedRelease("market-data library", api);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // An optional first argument sets how many paced rounds run, 50 by default.
    int rounds = argc > 1 ? atoi(argv[1]) : 50;
    char folder[] = "/tmp/korv-idle-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    korv_test::CFrontProcess front;
    if (!front.Start()) {
        fprintf(stderr, "the test front did not start\n");
        return 1;
    }
    fflush(stdout);
    // The market-data run needs a zero return from the trading run.
    int rc = Trader(front, folder, rounds);
    if (rc == 0) {
        rc = Mduser(front, folder);
    }
    front.Stop();
    std::string cleanup = std::string("rm -rf ") + folder;
    // A failed removal turns success into 1 but keeps an earlier error code.
    if (system(cleanup.c_str()) != 0) {
        rc = rc == 0 ? 1 : rc;
    }
    fflush(stdout);
    return rc;
}
