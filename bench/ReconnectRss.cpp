// Resident memory of a market-data engine after its first session and after many reconnections
// to the loopback test front. Each session logs in, so its dialog flows and send cache are used.
//   ReconnectRss [reconnections]      (100 by default)
#include "KorvFtdcMduserApi.h"
#include "support/FrontProcess.h"
#include "integration/facades/EventWaiter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Each callback records a named event in the waiter, which the main thread waits on to step
// through connect, login and disconnect.
class CEvents : public CKorvFtdcMduserSpi {
public:
    korv_test::CEventWaiter events;
    void OnFrontConnected() override { events.Note("connected"); }
    void OnFrontDisconnected(int) override { events.Note("disconnected"); }
    void OnRspUserLogin(CFTDKorvRspUserLoginField*, CFTDKorvRspInfoField*, int, bool) override {
        events.Note("login");
    }
};

// Reads the resident-set size from the second field of /proc/self/statm, which counts pages, and
// converts it using the page size: 1000 pages of 4096 bytes give 1000 * 4 = 4000 KiB. It returns 0
// when the file cannot be opened or parsed.
long ResidentKiB() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0;
    long resident = 0;
    if (f != nullptr) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The session number n is used both as the request ID and as the count passed to Wait for the
// login note; a failed request or a failed wait returns false and ends the run.
bool LogIn(CKorvFtdcMduserApi* api, CEvents& spi, int n) {
    CFTDKorvReqUserLoginField login;
    std::strcpy(login.UserID, "md");
    return api->ReqUserLogin(&login, n) == 0 && spi.events.Wait("login", n);
}

} // namespace

int main(int argc, char** argv) {
    int reconnections = argc > 1 ? atoi(argv[1]) : 100;
    korv_test::CFrontProcess front;
    if (!front.Start()) {
        fprintf(stderr, "the test front did not start\n");
        return 1;
    }
    char folder[] = "/tmp/korv-rss-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    std::string address = front.Location();
    CEvents spi;
    CKorvFtdcMduserApi* api = CKorvFtdcMduserApi::CreateFtdcMduserApi((std::string(folder) + "/").c_str());
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    if (!spi.events.Wait("connected") || !LogIn(api, spi, 1)) {
        fprintf(stderr, "no first session\n");
        return 1;
    }
    // Taken after the first login, so the baseline already includes what one session allocates,
    // and the growth over the loop is what the reconnections add.
    long first = ResidentKiB();
    for (int i = 1; i <= reconnections; ++i) {
        // The loop never reconnects by itself: it tells the front to close the connection, then
        // needs the facade to report the i-th disconnection and its (i + 1)-th connection, with
        // 30000 passed to that wait, before it logs in again.
        if (!front.Command("close") || !spi.events.Wait("disconnected", i) ||
            !spi.events.Wait("connected", i + 1, 30000) || !LogIn(api, spi, i + 1)) {
            fprintf(stderr, "reconnection %d failed\n", i);
            return 1;
        }
    }
    long last = ResidentKiB();
    api->Release();
    // Sampled once more after Release, to show how much of the growth the facade gives back.
    long released = ResidentKiB();
    printf("rss after 1 session %ld KiB, after %d reconnections %ld KiB (%+.1f%%), after Release "
           "%ld KiB\n",
           first, reconnections, last, 100.0 * (last - first) / first, released);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    front.Stop();
    return 0;
}
