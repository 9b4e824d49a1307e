// How Release waits, through both libraries against the loopback test front in a child process:
//   - the finishing thread's wake-ups and CPU while a Release made in a callback waits for that
//     callback, which works on for two seconds;
//   - the releasing thread's context switches, CPU and wall time for a Release from the
//     application's thread while returns (trading) or depth data (market data) stream in;
//   - the same for a Release of an idle logged-in facade;
//   - the voluntary context switches per Release when 1, 10 or 30 idle trading facades are
//     released at the same moment, each on an application thread of its own.
// Each figure is printed beside the one an earlier finish gave on the same machine.
//
//   ReleaseWaits [rounds]        (default 7 rounds of each Release; the median is printed)
#include "BenchWaits.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "integration/facades/DepthRecord.h"
#include "support/FrontProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

using TClock = std::chrono::steady_clock;

using korv_bench::WaitFor;

// Fills in only the user and the password, and returns the request by value, so each caller gets
// its own copy.
CFTDKorvReqUserLoginField Login() {
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "u1");
    std::strcpy(login.Password, "p1");
    return login;
}

// The calling thread's context switches (voluntary and not) and CPU nanoseconds.
struct TThreadUse {
    long switches;
    long long cpuNs;
    // Adds voluntary and involuntary switches from RUSAGE_THREAD and reads the thread CPU clock,
    // so two samples taken on the same thread cover exactly that thread's work between them.
    static TThreadUse Now() {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {u.ru_nvcsw + u.ru_nivcsw, cpu.tv_sec * 1000000000LL + cpu.tv_nsec};
    }
};

// The finishing thread's switches and CPU nanoseconds, found by the name it carries for people.
bool FinisherUse(long& switches, long long& cpuNs) {
    // Walks every thread of the process and keeps the one whose comm reads finish. Both status
    // lines containing ctxt_switches:, the voluntary and the nonvoluntary, are added up, and the
    // first number in schedstat is the thread's time on the CPU in nanoseconds. With no such
    // thread, or no task directory, it returns false and does not touch either output.
    DIR* dir = opendir("/proc/self/task");
    bool found = false;
    while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        if (e->d_name[0] == '.' || !std::getline(comm, name) || name != "finish") {
            continue;
        }
        std::ifstream status(base + "/status");
        std::string line;
        switches = 0;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                switches += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
        std::ifstream sched(base + "/schedstat");
        sched >> cpuNs;
        found = true;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return found;
}

class CTraderSpi final : public CKorvFtdcTraderSpi {
public:
    CKorvFtdcTraderApi* api = nullptr;
    // With it, the first private-topic package releases the facade and then works this long.
    int slowMs = 0;
    // The counters are atomic because the facade's threads increment them while the main thread
    // polls them through WaitFor.
    std::atomic<int> connected{0}, login{0}, returns{0}, released{0};
    // Logs in on every connection, so a facade that reconnects logs in again without the benchmark
    // doing anything.
    void OnFrontConnected() override {
        ++connected;
        CFTDKorvReqUserLoginField request = Login();
        api->ReqUserLogin(&request, 1);
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++login;
    }
    // Counts every package on topic 2. On the first one, when slowMs is set, it releases its own
    // facade from inside the callback and then sleeps, so the callback keeps running after its
    // Release. released is raised only after that Release call has returned.
    void OnPackageStart(int topic, int) override {
        if (topic == 2 && ++returns == 1 && slowMs > 0) {
            api->Release();
            ++released;
            std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
        }
    }
};

class CMdSpi : public CKorvFtdcMduserSpi {
public:
    CKorvFtdcMduserApi* api = nullptr;
    std::atomic<int> login{0}, depth{0};
    void OnFrontConnected() override {
        CFTDKorvReqUserLoginField request = Login();
        api->ReqUserLogin(&request, 1);
    }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++login;
    }
    void OnPackageStart(int topic, int) override {
        if (topic == 100) {
            ++depth;
        }
    }
};

// The trading front and the query front share one address. The result is null when WaitFor does
// not see the first login.
CKorvFtdcTraderApi* StartTrader(CTraderSpi& spi, korv_test::CFrontProcess& front,
                                const std::string& flow) {
    std::string address = front.Location();
    CKorvFtdcTraderApi* api = CKorvFtdcTraderApi::CreateFtdcTraderApi(flow.c_str());
    spi.api = api;
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->RegisterQryFront(&address[0]);
    api->SubscribePrivateTopic(2);
    api->Init();
    return WaitFor(spi.login, 1) ? api : nullptr;
}

CKorvFtdcMduserApi* StartMd(CMdSpi& spi, korv_test::CFrontProcess& front, const std::string& flow) {
    std::string address = front.Location();
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi(flow.c_str());
    spi.api = api;
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->SubscribeMarketDataTopic(100, 2);
    api->Init();
    return WaitFor(spi.login, 1) ? api : nullptr;
}

struct TReleaseUse {
    double switches, cpuMs, wallMs;
};

// Takes thread samples and steady-clock readings around one Release on the calling thread.
// Switches and CPU therefore belong to the releasing thread alone, while wall time covers
// everything it waited for.
template <class Api> TReleaseUse TimedRelease(Api* api) {
    const TThreadUse before = TThreadUse::Now();
    const TClock::time_point start = TClock::now();
    api->Release();
    const double wall = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    const TThreadUse after = TThreadUse::Now();
    return {double(after.switches - before.switches), double(after.cpuNs - before.cpuNs) / 1e6,
            wall};
}

// Sorts a copy of v. For an even count it takes the upper middle value, so 4 values give the third
// smallest; an empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each column is the median of its own field, taken separately, so the three figures in one row
// may come from different rounds. The widths line up under the heading that Releases prints.
void Row(const char* what, const std::vector<TReleaseUse>& uses, const char* previous) {
    std::vector<double> switches, cpu, wall;
    for (const TReleaseUse& use : uses) {
        switches.push_back(use.switches);
        cpu.push_back(use.cpuMs);
        wall.push_back(use.wallMs);
    }
    printf("  %-36s %8.0f %9.2f %9.2f   (%zu; before: %s)\n", what, Median(switches), Median(cpu),
           Median(wall), uses.size(), previous);
}

int PendingRelease(korv_test::CFrontProcess& front, const std::string& dir) {
    CTraderSpi spi;
    spi.slowMs = 2000;
    if (StartTrader(spi, front, dir + "/pending") == nullptr) {
        fprintf(stderr, "trading login failed\n");
        return 1;
    }
    // Publishing on topic 2, the topic the spi watches, triggers the slow callback and its
    // Release.
    front.Command("publish 2 0x5040 1");
    if (!WaitFor(spi.released, 1)) {
        fprintf(stderr, "no order return\n");
        return 1;
    }
    // The callback sleeps for 2000 ms after its Release. This 200 ms lets the Release reach its
    // wait, and the 1500 ms sample that follows ends at about 1700 ms, still inside the callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long switches0 = 0, switches1 = 0;
    long long cpu0 = 0, cpu1 = 0;
    const bool found = FinisherUse(switches0, cpu0);
    const TClock::time_point t0 = TClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    FinisherUse(switches1, cpu1);
    const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
    if (!found) {
        fprintf(stderr, "no finishing thread\n");
        return 1;
    }
    // Both figures are rates: the change between the two samples divided by the measured seconds.
    // For example, 1500 switches over 1.5 s print as 1000 wake-ups/s.
    printf("finishing thread while a Release waits for a slow callback: %.1f wake-ups/s, "
           "%.3f ms CPU/s (before: about 900 wake-ups/s, 28 to 38 ms CPU/s)\n",
           double(switches1 - switches0) / seconds, double(cpu1 - cpu0) / 1e6 / seconds);
    // Another 600 ms takes the run to about 2300 ms, past the callback's 2000 ms, so the callback
    // has ended before spi, which it uses, goes out of scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return 0;
}

// Idle means idle: what a login sets off (the query connection's login, the terminal information
// a trading login gathers) is over before the Release is timed.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

int Releases(korv_test::CFrontProcess& front, const std::string& dir, int rounds) {
    std::vector<TReleaseUse> tradeBusy, mdBusy, tradeIdle, mdIdle;
    // The idle rounds first: a front still streaming what a busy round asked for is not idle.
    for (int round = 0; round < rounds; ++round) {
        // Every facade gets its own flow folder, named by phase, round and library (i0t, i0m, b0t
        // and so on), so no two facades in the run share one.
        const std::string flow = dir + "/i" + std::to_string(round);
        CTraderSpi trader;
        CKorvFtdcTraderApi* api = StartTrader(trader, front, flow + "t");
        CMdSpi md;
        CKorvFtdcMduserApi* mdApi = StartMd(md, front, flow + "m");
        if (api == nullptr || mdApi == nullptr) {
            fprintf(stderr, "login failed\n");
            return 1;
        }
        // Waits before each timing so that login work, and the aftermath of the previous Release,
        // are not counted.
        Settle();
        tradeIdle.push_back(TimedRelease(api));
        Settle();
        mdIdle.push_back(TimedRelease(mdApi));
    }
    for (int round = 0; round < rounds; ++round) {
        const std::string flow = dir + "/b" + std::to_string(round);
        CTraderSpi busy;
        CKorvFtdcTraderApi* api = StartTrader(busy, front, flow + "t");
        CMdSpi mdBusySpi;
        CKorvFtdcMduserApi* mdApi = StartMd(mdBusySpi, front, flow + "m");
        if (api == nullptr || mdApi == nullptr) {
            fprintf(stderr, "login failed\n");
            return 1;
        }
        // The trading facade is released once 2000 returns have arrived, partway through the
        // 100000 requested. The Release is timed whatever WaitFor returns.
        front.Command("publish 2 0x5040 100000");
        WaitFor(busy.returns, 2000);
        tradeBusy.push_back(TimedRelease(api));
        // Depth data is published only after the trading facade is released, so the market-data
        // Release is timed against its own stream alone.
        front.Command(std::string("publish 100 0x50c8 100000 0x30d1 ") + korv_test::kDepthBytes);
        WaitFor(mdBusySpi.depth, 2000);
        mdBusy.push_back(TimedRelease(mdApi));
    }
    printf("Release from the application's thread     switches    CPU ms   wall ms\n");
    Row("trading, order returns streaming", tradeBusy, "448 to 2,453 switches, 16 to 61 ms CPU");
    Row("market data, depth data streaming", mdBusy, "1.3 times the round before's time");
    Row("trading, idle logged-in", tradeIdle, "2.5 to 2.7 ms wall");
    Row("market data, idle logged-in", mdIdle, "2.5 to 2.7 ms wall");
    return 0;
}

// The calling thread's voluntary context switches.
long VoluntarySwitches() {
    // Only voluntary switches count here, that is, the times the thread blocked, such as while
    // waiting inside Release.
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

int ReleasesAtOnce(korv_test::CFrontProcess& front, const std::string& dir, int count) {
    // The spis are held through unique_ptr because each facade keeps its spi's address, and
    // CTraderSpi, with its atomic members, cannot be moved when the vector grows.
    std::vector<std::unique_ptr<CTraderSpi>> spis;
    std::vector<CKorvFtdcTraderApi*> apis;
    for (int i = 0; i < count; ++i) {
        spis.push_back(std::make_unique<CTraderSpi>());
        CKorvFtdcTraderApi* api =
            StartTrader(*spis.back(), front, dir + "/n" + std::to_string(count) + "-" +
                                                 std::to_string(i));
        if (api == nullptr) {
            fprintf(stderr, "login failed\n");
            return 1;
        }
        apis.push_back(api);
    }
    Settle();
    std::vector<long> switches(count, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // Each thread counts itself in and spins until all count threads have done so, so the
        // Releases start together rather than one by one as the threads are created.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < count) {
            }
            const long before = VoluntarySwitches();
            apis[i]->Release();
            switches[i] = VoluntarySwitches() - before;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Mean and maximum per Release: with 10 threads whose switches add up to 150, the mean prints
    // as 15.0.
    long sum = 0, most = 0;
    for (long s : switches) {
        sum += s;
        most = std::max(most, s);
    }
    printf("  %2d at once                              %8.1f %8ld   (before: %s)\n", count,
           double(sum) / count, most,
           count == 1 ? "5" : count == 10 ? "12 to 37 on average with 30" : "12 to 37, up to 92");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // At least one round, so Median never gets an empty list; a non-numeric argument makes atoi
    // return 0, which becomes 1 round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    char folder[] = "/tmp/korv-release-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    korv_test::CFrontProcess front;
    if (!front.Start()) {
        fprintf(stderr, "the test front did not start\n");
        return 1;
    }
    fflush(stdout);
    // Each stage runs only if every earlier one returned 0. The first failure skips the remaining
    // stages, but the front is still stopped and the folder removed.
    int rc = PendingRelease(front, folder);
    if (rc == 0) {
        rc = Releases(front, folder, rounds);
    }
    if (rc == 0) {
        printf("Releases of idle trading facades at once   voluntary switches per Release:"
               " mean, most\n");
        for (int count : {1, 10, 30}) {
            if (rc == 0) {
                rc = ReleasesAtOnce(front, folder, count);
            }
        }
    }
    front.Stop();
    const std::string cleanup = std::string("rm -rf ") + folder;
    // A failed cleanup makes an otherwise successful run exit with 1; an earlier failure's code is
    // kept as it is.
    if (system(cleanup.c_str()) != 0 && rc == 0) {
        rc = 1;
    }
    fflush(stdout);
    return rc;
}
