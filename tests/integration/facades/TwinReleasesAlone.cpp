// An application whose two threads release one facade at the same moment, round after round,
// built once with each library alone and once with both. In the "held" way both calls are under
// way before either returns: a callback of the facade stays until both releasing threads sleep
// inside the library. In the "barrier" way the two leave a plain barrier and call Release, while
// a third thread goes on calling the facade, as a stray thread of the application would; the
// first Release may return before the second one's call has read anything of the facade. After
// both have returned every kind of call is made once more on the pointer.
//
//   twin_releases_<libraries> <trader|md> <held|barrier> <front address> <flow folder/> <rounds>
//
// At the end it prints one line:
//   result rounds=R lookups=L wrong=W
// R the rounds in which both Releases returned, L the look-ups of a loaded library by name
// (dlopen) made by releasing threads, W the calls after Release that did not answer as a stopped
// facade does (each also told on standard error). A round that does not end within a minute is
// taken for stuck: a line says which, and the program aborts.
#ifdef KORV_TWIN_TRADER
#include "KorvFtdcTraderApi.h"
#endif
#ifdef KORV_TWIN_MDUSER
#include "KorvFtdcMduserApi.h"
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

thread_local bool t_releasing = false;
std::atomic<int> g_lookups{0};

} // namespace

// Every dlopen of the process comes here first, the libraries' own included.
extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using TDlopen = void* (*)(const char*, int);
    static const TDlopen real = reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
    if (t_releasing) {
        g_lookups.fetch_add(1);
    }
    return real(file, mode);
}

namespace {

std::atomic<int> g_connected{0};
// While set, the connect callback stays.
std::atomic<bool> g_hold{false};
std::atomic<int> g_wrong{0};

template <class TSpi> class CConnectedSpi final : public TSpi {
public:
    void OnFrontConnected() override {
        g_connected.fetch_add(1);
        for (int waited = 0; g_hold.load() && waited < 5000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

void Expect(bool held, const char* call) {
    if (!held) {
        g_wrong.fetch_add(1);
        std::fprintf(stderr, "after Release: %s answered otherwise\n", call);
    }
}

bool EmptyDay(const char* day) { return day != nullptr && day[0] == '\0'; }

// The thread sleeps (in a wait) at this moment.
bool Asleep(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE* file = std::fopen(path, "r");
    char line[512] = {0};
    const bool read = file != nullptr && std::fgets(line, sizeof line, file) != nullptr;
    if (file != nullptr) {
        std::fclose(file);
    }
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    return end != nullptr && end[1] == ' ' && end[2] == 'S';
}

char g_front[] = "tcp://127.0.0.1:1";

template <class TApi> struct TFacadeKind;
#ifdef KORV_TWIN_TRADER
template <> struct TFacadeKind<CKorvFtdcTraderApi> {
    using TSpi = CKorvFtdcTraderSpi;
    static CKorvFtdcTraderApi* Create(const char* flow) {
        return CKorvFtdcTraderApi::CreateFtdcTraderApi(flow);
    }
    // What a stray thread calls while the Releases run: either answer will do.
    static void Stray(CKorvFtdcTraderApi* api) {
        CFTDKorvReqOrderInsertField order = {};
        api->ReqOrderInsert(&order, 7);
        CFTDKorvReqQryOrderField query = {};
        api->ReqQryOrder(&query, 8);
        Expect(api->GetTradingDay() != nullptr, "GetTradingDay while releasing");
    }
    static void AfterRelease(CKorvFtdcTraderApi* api, TSpi* spi) {
        CFTDKorvReqUserLoginField login = {};
        std::strcpy(login.UserID, "u1");
        Expect(api->ReqUserLogin(&login, 1) == -1, "ReqUserLogin");
        CFTDKorvReqOrderInsertField order = {};
        Expect(api->ReqOrderInsert(&order, 2) == -1, "ReqOrderInsert");
        CFTDKorvReqQryOrderField query = {};
        Expect(api->ReqQryOrder(&query, 3) == -1, "ReqQryOrder");
        CFTDKorvDSUserInfoField user = {};
        Expect(api->ReqDSUserCertification(&user, 4) == -1, "ReqDSUserCertification");
        CFTDKorvDSProxySubmitDataField submit = {};
        Expect(api->ReqDSProxySubmitInfo(&submit, 5) == -1, "ReqDSProxySubmitInfo");
        CFTDKorvDSProxyCheckUserInfoField check = {};
        CFTDKorvDSProxyUserCertInField certIn = {};
        CFTDKorvDSProxyUserCertOutField certOut = {};
        Expect(api->RegisterDSProxyUserCert(&check, &certIn, &certOut, 6) == -1,
               "RegisterDSProxyUserCert");
        Expect(api->OpenRequestLog("/dev/null") == -1, "OpenRequestLog");
        Expect(api->OpenResponseLog("/dev/null") == -1, "OpenResponseLog");
        Expect(EmptyDay(api->GetTradingDay()), "GetTradingDay");
        api->RegisterSpi(spi);
        api->RegisterFront(g_front);
        api->RegisterQryFront(g_front);
        api->RegisterNameServer(g_front);
        api->SubscribePrivateTopic(2);
        api->SubscribePublicTopic(2);
        api->SubscribeUserTopic(2);
        api->SubscribeForQuote(2);
        api->SetHeartbeatTimeout(5);
        api->Init();
        Expect(api->Join() == 0, "Join");
        api->Release();
        Expect(api->ReqUserLogin(&login, 9) == -1, "ReqUserLogin after Init");
    }
};
#endif
#ifdef KORV_TWIN_MDUSER
template <> struct TFacadeKind<CKorvFtdcMduserApi> {
    using TSpi = CKorvFtdcMduserSpi;
    static CKorvFtdcMduserApi* Create(const char* flow) {
        return CKorvFtdcMduserApi::CreateFtdcMduserApi(flow);
    }
    static void Stray(CKorvFtdcMduserApi* api) {
        CFTDKorvSubMarketDataField sub = {};
        api->ReqSubMarketData(&sub, 7);
        Expect(api->GetTradingDay() != nullptr, "GetTradingDay while releasing");
    }
    static void AfterRelease(CKorvFtdcMduserApi* api, TSpi* spi) {
        CFTDKorvReqUserLoginField login = {};
        Expect(api->ReqUserLogin(&login, 1) == -1, "ReqUserLogin");
        CFTDKorvReqUserLogoutField logout = {};
        Expect(api->ReqUserLogout(&logout, 2) == -1, "ReqUserLogout");
        CFTDKorvSubMarketDataField sub = {};
        Expect(api->ReqSubMarketData(&sub, 3) == -1, "ReqSubMarketData");
        Expect(api->ReqUnSubMarketData(&sub, 4) == -1, "ReqUnSubMarketData");
        char instrument[] = "110000001";
        char* instruments[] = {instrument};
        Expect(api->SubMarketData(instruments, 1, 5) == -1, "SubMarketData");
        Expect(api->UnSubMarketData(instruments, 1, 6) == -1, "UnSubMarketData");
        Expect(EmptyDay(api->GetTradingDay()), "GetTradingDay");
        api->RegisterSpi(spi);
        api->RegisterFront(g_front);
        api->RegisterNameServer(g_front);
        api->SubscribeMarketDataTopic(100, 2);
        api->SetHeartbeatTimeout(5);
        api->Init();
        Expect(api->Join() == 0, "Join");
        api->Release();
        Expect(api->ReqUserLogin(&login, 9) == -1, "ReqUserLogin after Init");
    }
};
#endif

// Both releasing threads and the stray one leave together.
struct TRound {
    std::atomic<int> ready{0};
    std::atomic<int> released{0};
    std::atomic<pid_t> tids[2] = {{0}, {0}};
};

void Release(void (*release)(void*), void* api, TRound& round, int which) {
    t_releasing = true;
    round.tids[which].store(static_cast<pid_t>(gettid()));
    round.ready.fetch_add(1);
    while (round.ready.load() < 3) {
    }
    release(api);
    round.released.fetch_add(1);
    t_releasing = false;
}

template <class TApi> void StrayCalls(TApi* api, TRound& round) {
    round.ready.fetch_add(1);
    while (round.ready.load() < 3) {
    }
    while (round.released.load() < 2) {
        TFacadeKind<TApi>::Stray(api);
    }
}

// Ends the program when no round has ended for a long time, so that a stuck Release shows as
// such however slowly a loaded machine or a sanitizer lets the rounds go.
class CStallWatch {
public:
    CStallWatch() : m_thread(&CStallWatch::Watch, this) {}
    ~CStallWatch() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    void Ended(int rounds) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_rounds = rounds;
        }
        m_changed.notify_one();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_done) {
            const int seen = m_rounds;
            if (!m_changed.wait_for(hold, kLimit, [&] { return m_done || m_rounds != seen; })) {
                char line[96];
                const int length =
                    std::snprintf(line, sizeof line, "stuck: round %d has not ended in %d s\n",
                                  seen + 1, static_cast<int>(kLimit.count()));
                // Not through stdio: a stuck thread may hold its lock.
                ssize_t written = write(1, line, static_cast<size_t>(length));
                (void)written;
                std::abort();
            }
        }
    }

    static constexpr std::chrono::seconds kLimit{60};
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_rounds = 0;
    bool m_done = false;
    std::thread m_thread;
};

template <class TApi> int Rounds(bool held, char* front, const std::string& flow, int rounds) {
    CStallWatch watch;
    int done = 0;
    for (int number = 0; number < rounds; ++number) {
        CConnectedSpi<typename TFacadeKind<TApi>::TSpi> spi;
        TApi* api = TFacadeKind<TApi>::Create((flow + std::to_string(number % 4)).c_str());
        api->RegisterSpi(&spi);
        api->RegisterFront(front);
        const int before = g_connected.load();
        g_hold.store(held);
        api->Init();
        // Connected; when held its callback stays, so that the first Release waits for it.
        for (int waited = 0; g_connected.load() == before && waited < 5000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        TRound round;
        void (*release)(void*) = [](void* facade) { static_cast<TApi*>(facade)->Release(); };
        std::thread first(Release, release, api, std::ref(round), 0);
        std::thread second(Release, release, api, std::ref(round), 1);
        if (held) {
            round.ready.fetch_add(1);
            // Neither sleeps before its call has begun.
            for (int waited = 0;
                 !(Asleep(round.tids[0].load()) && Asleep(round.tids[1].load())) &&
                 waited < 5000;
                 ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            g_hold.store(false);
        } else {
            std::thread stray(StrayCalls<TApi>, api, std::ref(round));
            stray.join();
        }
        first.join();
        second.join();
        // The callback object goes; the one registered now is never called.
        CConnectedSpi<typename TFacadeKind<TApi>::TSpi> late;
        TFacadeKind<TApi>::AfterRelease(api, &late);
        watch.Ended(++done);
    }
    return done;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <trader|md> <held|barrier> <front> <flow folder/> <rounds>\n",
                     argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const bool held = std::strcmp(argv[2], "held") == 0;
    const int rounds = std::atoi(argv[5]);
    int done = -1;
#ifdef KORV_TWIN_TRADER
    if (kind == "trader") {
        done = Rounds<CKorvFtdcTraderApi>(held, argv[3], argv[4], rounds);
    }
#endif
#ifdef KORV_TWIN_MDUSER
    if (kind == "md") {
        done = Rounds<CKorvFtdcMduserApi>(held, argv[3], argv[4], rounds);
    }
#endif
    std::printf("result rounds=%d lookups=%d wrong=%d\n", done, g_lookups.load(), g_wrong.load());
    std::fflush(stdout);
    return done == rounds && g_wrong.load() == 0 ? 0 : 1;
}
