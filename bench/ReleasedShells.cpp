// What a released facade leaves behind: each library's facades are made, connected to the
// loopback test front and released from the application's thread, one after the other; then the
// heap bytes still in use per released facade (the stopped shell), and the threads and
// descriptors of the process against those before the first facade.
//
//   ReleasedShells [facades]        (1000 of each library by default)
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "integration/facades/EventWaiter.h"
#include "support/FrontProcess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <system_error>
#include <vector>

namespace {

template <class TSpi> class CConnected final : public TSpi {
public:
    korv_test::CEventWaiter events;
    void OnFrontConnected() override { events.Note("connected"); }
};

int Entries(const char* folder) {
    DIR* dir = opendir(folder);
    int count = 0;
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count - 2;
}

struct TProcess {
    size_t heap;
    int threads;
    int descriptors;
};

TProcess Now() {
    return {mallinfo2().uordblks, Entries("/proc/self/task"), Entries("/proc/self/fd")};
}

template <class TApi, class TSpi, class Create>
bool MakeAndRelease(Create create, const std::string& flow, char* front) {
    CConnected<TSpi> spi;
    TApi* api = create(flow.c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(front);
    api->Init();
    const bool connected = spi.events.Wait("connected", 1);
    api->Release();
    return connected;
}

template <class TApi, class TSpi, class Create>
void Measure(const char* library, Create create, const std::string& flow, char* front,
             int facades) {
    // The first ones start what the process keeps: the finishing and connect threads, statics.
    for (int i = 0; i < 5; ++i) {
        MakeAndRelease<TApi, TSpi>(create, flow, front);
    }
    const TProcess before = Now();
    int connected = 0;
    for (int i = 0; i < facades; ++i) {
        connected += MakeAndRelease<TApi, TSpi>(create, flow, front) ? 1 : 0;
    }
    const TProcess after = Now();
    std::fprintf(stderr,
                 "%s: %d facades released (%d connected): %.0f heap bytes stay per facade; "
                 "threads %d -> %d, descriptors %d -> %d\n",
                 library, facades, connected,
                 (static_cast<double>(after.heap) - static_cast<double>(before.heap)) / facades,
                 before.threads, after.threads, before.descriptors, after.descriptors);
}

} // namespace

int main(int argc, char** argv) {
    const int facades = argc > 1 ? std::atoi(argv[1]) : 1000;
    korv_test::CFrontProcess front;
    if (!front.Start()) {
        std::fprintf(stderr, "the test front did not start\n");
        return 1;
    }
    char folder[] = "/tmp/korv-shells-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string flow = std::string(folder) + "/";
    std::string address = front.Location();
    std::vector<char> location(address.begin(), address.end());
    location.push_back('\0');
    Measure<CKorvFtdcTraderApi, CKorvFtdcTraderSpi>(
        "trading library", [](const char* path) { return CKorvFtdcTraderApi::CreateFtdcTraderApi(path); }, flow,
        location.data(), facades);
    Measure<CKorvFtdcMduserApi, CKorvFtdcMduserSpi>(
        "market-data library", [](const char* path) { return CKorvFtdcMduserApi::CreateFtdcMduserApi(path); }, flow,
        location.data(), facades);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
