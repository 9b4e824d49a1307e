// Load time and resident memory of each library, each measured in a fresh child process that
// dlopens it, beside a child that loads only the libraries' own dependencies (libssl, libcrypto);
// and the resident memory of an idle process holding both libraries with one logged-in session
// each, beside a child holding two plain sockets logged in to the same raw front. Memory is VmRSS
// of /proc/self/status; each figure is the median of the runs.
//
//   build/bench/LibraryLoadBench [runs]      (default 15)
//
// This program does not link the libraries: it finds them beside itself (KORV_TRADER_LIB and
// KORV_MDUSER_LIB, set by the build) and reaches the two factories by their exported names.
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "RawFront.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

using namespace korv_bench;

long RssKb() {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kb = atol(line + 6);
        }
    }
    if (f != nullptr) {
        fclose(f);
    }
    return kb;
}

double Millis(TClock::time_point a, TClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Child: loads the named libraries and reports "<ms> <rss before> <rss after>" on fd 1.
int LoadChild(int argc, char** argv) {
    long before = RssKb();
    TClock::time_point t0 = TClock::now();
    for (int i = 2; i < argc; ++i) {
        if (dlopen(argv[i], RTLD_NOW | RTLD_LOCAL) == nullptr) {
            fprintf(stderr, "%s\n", dlerror());
            return 1;
        }
    }
    TClock::time_point t1 = TClock::now();
    long after = RssKb();
    // The libraries print their load line; the figures go on a line of their own.
    printf("\nfigures %.3f %ld %ld\n", Millis(t0, t1), before, after);
    return 0;
}

bool WaitFor(const std::atomic<long>& value, long target) {
    TClock::time_point end = TClock::now() + std::chrono::seconds(10);
    while (value.load() < target) {
        if (TClock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CTraderSpi : public CKorvFtdcTraderSpi {
public:
    std::atomic<long> connected{0}, loggedIn{0};
    void OnFrontConnected() override { ++connected; }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++loggedIn;
    }
};
class CMduserSpi : public CKorvFtdcMduserSpi {
public:
    std::atomic<long> connected{0}, loggedIn{0};
    void OnFrontConnected() override { ++connected; }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        ++loggedIn;
    }
};

// Child: both libraries, one logged-in session each, then idle; reports "<rss>".
int IdleChild(const char* address) {
    void* trader = dlopen(KORV_TRADER_LIB, RTLD_NOW | RTLD_LOCAL);
    void* mduser = dlopen(KORV_MDUSER_LIB, RTLD_NOW | RTLD_LOCAL);
    if (trader == nullptr || mduser == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    // The exported names of CKorvFtdcTraderApi::CreateFtdcTraderApi and
    // CKorvFtdcMduserApi::CreateFtdcMduserApi.
    auto createTrader = reinterpret_cast<CKorvFtdcTraderApi* (*)(const char*)>(
        dlsym(trader, "_ZN18CKorvFtdcTraderApi19CreateFtdcTraderApiEPKc"));
    auto createMduser = reinterpret_cast<CKorvFtdcMduserApi* (*)(const char*)>(
        dlsym(mduser, "_ZN18CKorvFtdcMduserApi19CreateFtdcMduserApiEPKc"));
    char folder[] = "/tmp/korv-bench-XXXXXX";
    if (createTrader == nullptr || createMduser == nullptr || mkdtemp(folder) == nullptr) {
        return 1;
    }
    std::string flowPath = std::string(folder) + "/";
    std::string front = address;
    CTraderSpi traderSpi;
    CMduserSpi mduserSpi;
    CKorvFtdcTraderApi* t = createTrader(flowPath.c_str());
    t->RegisterSpi(&traderSpi);
    t->RegisterFront(&front[0]);
    t->Init();
    CKorvFtdcMduserApi* m = createMduser(flowPath.c_str());
    m->RegisterSpi(&mduserSpi);
    m->RegisterFront(&front[0]);
    m->Init();
    CFTDKorvReqUserLoginField login{};
    std::strcpy(login.UserID, "bench");
    if (!WaitFor(traderSpi.connected, 1) || t->ReqUserLogin(&login, 1) != 0 ||
        !WaitFor(traderSpi.loggedIn, 1) || !WaitFor(mduserSpi.connected, 1) ||
        m->ReqUserLogin(&login, 1) != 0 || !WaitFor(mduserSpi.loggedIn, 1)) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    printf("\nfigures %ld\n", RssKb());
    fflush(stdout);
    // Ends without tearing down: the figure is taken.
    _exit(0);
}

// Child: two plain sockets, each logged in to the raw front, then idle; reports "<rss>".
int IdleRawChild(uint16_t port) {
    CFrameBuilder request(0x5010, 1, 1, 1);
    request.AddRecord(0x3011, 445);
    const std::vector<uint8_t>& bytes = request.Finish();
    for (int i = 0; i < 2; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        CFrameReader reader;
        TPackageView view;
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            !SendAll(fd, bytes.data(), bytes.size()) || !reader.Await(fd, view)) {
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    printf("\nfigures %ld\n", RssKb());
    fflush(stdout);
    _exit(0);
}

// Runs this program with the arguments and returns the numbers of its "figures" line.
std::vector<double> RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(&self[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    size_t at = text.rfind("figures ");
    std::vector<double> numbers;
    if (at == std::string::npos) {
        return numbers;
    }
    const char* p = text.c_str() + at + 8;
    for (char* end = nullptr;; p = end) {
        double v = strtod(p, &end);
        if (end == p) {
            break;
        }
        numbers.push_back(v);
    }
    return numbers;
}

struct TLoad {
    double ms = 0;
    double ownKb = 0;     // resident growth from the load
    double totalKb = 0;   // resident after the load
    bool ok = true;
};

TLoad Load(const std::vector<std::string>& libraries, int runs) {
    std::vector<double> ms, own, total;
    std::vector<std::string> args = {"load"};
    args.insert(args.end(), libraries.begin(), libraries.end());
    for (int i = 0; i < runs; ++i) {
        std::vector<double> f = RunChild(args);
        if (f.size() != 3) {
            TLoad failed;
            failed.ok = false;
            return failed;
        }
        ms.push_back(f[0]);
        own.push_back(f[2] - f[1]);
        total.push_back(f[2]);
    }
    TLoad r;
    r.ms = Quantile(ms, 0.5);
    r.ownKb = Quantile(own, 0.5);
    r.totalKb = Quantile(total, 0.5);
    return r;
}

double Idle(const std::vector<std::string>& args, int runs) {
    std::vector<double> rss;
    for (int i = 0; i < runs; ++i) {
        std::vector<double> f = RunChild(args);
        if (f.size() != 1) {
            return -1;
        }
        rss.push_back(f[0]);
    }
    return Quantile(rss, 0.5);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "load") == 0) {
        return LoadChild(argc, argv);
    }
    if (argc == 3 && std::strcmp(argv[1], "idle") == 0) {
        return IdleChild(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "idle-raw") == 0) {
        return IdleRawChild(static_cast<uint16_t>(atoi(argv[2])));
    }
    const int runs = argc > 1 ? atoi(argv[1]) : 15;
    if (runs <= 0) {
        return 1;
    }
    TLoad deps = Load({"libssl.so.3", "libcrypto.so.3"}, runs);
    TLoad trader = Load({KORV_TRADER_LIB}, runs);
    TLoad mduser = Load({KORV_MDUSER_LIB}, runs);
    CRawFront front;
    double idle = -1, idleRaw = -1;
    if (front.Start()) {
        idle = Idle({"idle", front.Address()}, std::max(3, runs / 5));
        idleRaw = Idle({"idle-raw", std::to_string(front.Port())}, std::max(3, runs / 5));
    }
    if (!deps.ok || !trader.ok || !mduser.ok || idle < 0 || idleRaw < 0) {
        fprintf(stderr, "LibraryLoadBench: a child process failed\n");
        return 1;
    }
    printf("library load, median of %d child processes (raw: libssl and libcrypto alone)\n", runs);
    for (const auto& row : {std::make_pair("trader", trader), std::make_pair("mduser", mduser)}) {
        const TLoad& l = row.second;
        printf("%s load: %.2f ms raw %.2f ratio %.2f | resident after load %.0f kB, of it the load "
               "%.0f kB, raw %.0f kB ratio %.2f\n",
               row.first, l.ms, deps.ms, l.ms / deps.ms, l.totalKb, l.ownKb, deps.ownKb,
               l.ownKb / deps.ownKb);
    }
    printf("idle process, both libraries, one session each: %.0f kB raw (two plain sockets) %.0f kB "
           "ratio %.2f\n",
           idle, idleRaw, idle / idleRaw);
    return 0;
}
