// What trading sessions reserve and hold against the loopback test front. First idle facades
// (trading and query connections, logged in): address space, which an address-space limit
// charges, writable address space, which strict overcommit charges, and resident memory, each per
// facade. Then one facade's resident memory over windows of orders, each window waiting for all
// its answers. The C library's malloc gives threads arenas of their own, up to 8 a core, each
// reserving 64 MB: the figures are taken with its default, then again by a run of this program
// with the arenas bounded (MALLOC_ARENA_MAX=2), unless the environment bounds them already.
//   SessionMemory [facades] [windows] [orders per window]     (100, 20 and 2000 by default)
#include "integration/facades/TraderSessions.h"
#include "support/ProcessMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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
    printf("%4d idle facades: address space %8.1f KiB, writable %8.1f KiB, resident %6.1f KiB, "
           "%.1f threads a facade\n",
           count, double(after.addressKiB - before.addressKiB) / count,
           double(after.writableKiB - before.writableKiB) / count,
           double(after.residentKiB - before.residentKiB) / count,
           double(after.threads - before.threads) / count);
    return true;
}

bool ArenasBounded() {
    const char* tunables = getenv("GLIBC_TUNABLES");
    return getenv("MALLOC_ARENA_MAX") != nullptr ||
           (tunables != nullptr && strstr(tunables, "glibc.malloc.arena_max") != nullptr);
}

std::string ArenaSetting() {
    if (const char* bound = getenv("MALLOC_ARENA_MAX")) {
        return std::string("MALLOC_ARENA_MAX=") + bound;
    }
    if (ArenasBounded()) {
        return std::string("GLIBC_TUNABLES=") + getenv("GLIBC_TUNABLES");
    }
    return "the C library's default";
}

// This program again, with the same arguments and the arenas bounded; whether it succeeded.
bool RunWithArenasBounded(char** argv) {
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    char bound[] = "MALLOC_ARENA_MAX=2";
    environment.push_back(bound);
    environment.push_back(nullptr);
    fflush(stdout);
    pid_t child = -1;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environment.data()) != 0) {
        fprintf(stderr, "the run with bounded arenas did not start\n");
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    printf("malloc arenas: %s\n", ArenaSetting().c_str());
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
    if (ok && !ArenasBounded()) {
        ok = RunWithArenasBounded(argv);
    }
    return ok ? 0 : 1;
}
