// An application whose two threads release one facade at the same moment, round after round,
// built once with each library alone and once with both. Both calls are under way before either
// returns: a callback of the facade stays until both releasing threads sleep inside the library.
// One of the two is held up for 50 ms in any look-up of a loaded library by name (dlopen) that it
// makes while releasing, so that a Release which asked such a question before it held the facade
// would find the facade freed by the other thread; none should be asked on that road at all.
//
//   twin_releases_<libraries> <trader|md> <front address> <flow folder/> <rounds>
//
// At the end it prints one line:
//   result rounds=R lookups=L
// R the rounds in which both Releases returned, L the look-ups made by releasing threads.
#ifdef KORV_TWIN_TRADER
#include "KorvFtdcTraderApi.h"
#endif
#ifdef KORV_TWIN_MDUSER
#include "KorvFtdcMduserApi.h"
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

thread_local bool t_releasing = false;
thread_local bool t_heldUp = false;
std::atomic<int> g_lookups{0};

} // namespace

// Every dlopen of the process comes here first, the libraries' own included.
extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using TDlopen = void* (*)(const char*, int);
    static const TDlopen real = reinterpret_cast<TDlopen>(dlsym(RTLD_NEXT, "dlopen"));
    if (t_releasing) {
        g_lookups.fetch_add(1);
        if (t_heldUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return real(file, mode);
}

namespace {

std::atomic<int> g_connected{0};
// While set, the connect callback stays.
std::atomic<bool> g_hold{false};

template <class TSpi> class CConnectedSpi final : public TSpi {
public:
    void OnFrontConnected() override {
        g_connected.fetch_add(1);
        for (int waited = 0; g_hold.load() && waited < 5000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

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

template <class TApi> struct TFacadeKind;
#ifdef KORV_TWIN_TRADER
template <> struct TFacadeKind<CKorvFtdcTraderApi> {
    using TSpi = CKorvFtdcTraderSpi;
    static CKorvFtdcTraderApi* Create(const char* flow) {
        return CKorvFtdcTraderApi::CreateFtdcTraderApi(flow);
    }
};
#endif
#ifdef KORV_TWIN_MDUSER
template <> struct TFacadeKind<CKorvFtdcMduserApi> {
    using TSpi = CKorvFtdcMduserSpi;
    static CKorvFtdcMduserApi* Create(const char* flow) {
        return CKorvFtdcMduserApi::CreateFtdcMduserApi(flow);
    }
};
#endif

void Release(void (*release)(void*), void* api, std::atomic<int>& ready, bool heldUp,
             std::atomic<pid_t>& tid) {
    t_releasing = true;
    t_heldUp = heldUp;
    tid.store(static_cast<pid_t>(gettid()));
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    release(api);
    t_releasing = false;
}

template <class TApi> int Rounds(char* front, const std::string& flow, int rounds) {
    int done = 0;
    for (int round = 0; round < rounds; ++round) {
        CConnectedSpi<typename TFacadeKind<TApi>::TSpi> spi;
        TApi* api = TFacadeKind<TApi>::Create((flow + std::to_string(round % 4)).c_str());
        api->RegisterSpi(&spi);
        api->RegisterFront(front);
        const int before = g_connected.load();
        g_hold.store(true);
        api->Init();
        // Connected, and its callback stays, so that the first Release waits for it.
        for (int waited = 0; g_connected.load() == before && waited < 5000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::atomic<int> ready{0};
        std::atomic<pid_t> tids[2] = {{0}, {0}};
        void (*release)(void*) = [](void* facade) { static_cast<TApi*>(facade)->Release(); };
        // Which of the two is held up changes from round to round.
        std::thread first(Release, release, api, std::ref(ready), round % 2 == 0,
                          std::ref(tids[0]));
        std::thread second(Release, release, api, std::ref(ready), round % 2 == 1,
                           std::ref(tids[1]));
        while (ready.load() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Neither sleeps before its call has begun.
        for (int waited = 0; !(Asleep(tids[0].load()) && Asleep(tids[1].load())) && waited < 5000;
             ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        g_hold.store(false);
        first.join();
        second.join();
        ++done;
    }
    return done;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <trader|md> <front> <flow folder/> <rounds>\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const int rounds = std::atoi(argv[4]);
    int done = -1;
#ifdef KORV_TWIN_TRADER
    if (kind == "trader") {
        done = Rounds<CKorvFtdcTraderApi>(argv[2], argv[3], rounds);
    }
#endif
#ifdef KORV_TWIN_MDUSER
    if (kind == "md") {
        done = Rounds<CKorvFtdcMduserApi>(argv[2], argv[3], rounds);
    }
#endif
    std::printf("result rounds=%d lookups=%d\n", done, g_lookups.load());
    std::fflush(stdout);
    return done == rounds ? 0 : 1;
}
