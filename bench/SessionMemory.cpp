// What trading sessions reserve and hold against the loopback test front. First idle facades
// (trading and query connections, logged in): writable address space, which an address-space
// limit or strict overcommit charges, and resident memory, each per facade. Then one facade's
// resident memory over windows of orders, each window waiting for all its answers.
//   SessionMemory [facades] [windows] [orders per window]     (100, 20 and 2000 by default)
#include "integration/facades/TraderSessions.h"
#include "support/ProcessMemory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using korv_test::CTraderSession;
using korv_test::ReadProcessMemory;
using korv_test::TProcessMemory;

std::string Folder(const std::string& root, int i) {
    std::string folder = root + "/" + std::to_string(i);
    std::filesystem::create_directory(folder);
    return folder + "/";
}

bool Idle(const std::string& root, const std::string& address, int count) {
    const TProcessMemory before = ReadProcessMemory();
    std::vector<std::unique_ptr<CTraderSession>> sessions;
    for (int i = 0; i < count; ++i) {
        sessions.emplace_back(new CTraderSession(Folder(root, i), address, true));
    }
    for (auto& session : sessions) {
        if (!session->LogIn()) {
            fprintf(stderr, "a facade of %d did not log in\n", count);
            return false;
        }
    }
    const TProcessMemory after = ReadProcessMemory();
    printf("%4d idle facades: writable %8.1f KiB, resident %6.1f KiB, %.1f threads a facade\n",
           count, double(after.writableKiB - before.writableKiB) / count,
           double(after.residentKiB - before.residentKiB) / count,
           double(after.threads - before.threads) / count);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int facades = argc > 1 ? atoi(argv[1]) : 100;
    const int windows = argc > 2 ? atoi(argv[2]) : 20;
    const int orders = argc > 3 ? atoi(argv[3]) : 2000;
    korv_test::CFrontProcess front;
    if (!front.Start({"--max-sessions", "4096"}) || !CTraderSession::RaiseOrderLimits(front)) {
        fprintf(stderr, "the test front did not start\n");
        return 1;
    }
    char root[] = "/tmp/korv-session-memory-XXXXXX";
    if (mkdtemp(root) == nullptr) {
        return 1;
    }
    const std::string address = front.Location();
    bool ok = true;
    for (int count : {1, 10, facades}) {
        ok = ok && Idle(root, address, count);
    }
    if (ok) {
        CTraderSession session(Folder(root, facades), address, true);
        ok = session.LogIn();
        const long start = ReadProcessMemory().residentKiB;
        long fifth = start;
        for (int w = 1; ok && w <= windows; ++w) {
            ok = session.SendWindow(orders);
            const long now = ReadProcessMemory().residentKiB;
            if (w == 5) {
                fifth = now;
            }
            if (w == 1 || w == 5 || w == windows) {
                printf("after window %2d of %d orders: resident %+6ld KiB since login\n", w, orders,
                       now - start);
            }
            if (ok && w == windows && windows > 5) {
                printf("growth from window 5 to %d: %.2f bytes an order\n", windows,
                       1024.0 * (now - fifth) / (double(windows - 5) * orders));
            }
        }
        if (!ok) {
            fprintf(stderr, "a window of orders was not answered\n");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    front.Stop();
    return ok ? 0 : 1;
}
