// The system calls a counter file costs, counted in the benchmark that includes this header (one
// translation unit per program): it stands in for the C library's pwrite, fstat, fstatat, lstat
// and the readings of a resource limit, which the counter flow calls through the import table of
// its library or, linked in, straight, and makes the same system calls. A look at a file through
// its descriptor counts as an fstat, one through a name (the counter's look at its name) as a
// look. Other code of the process that calls them between two readings counts too, so a benchmark
// reads the counts only around the work it measures.
#pragma once

#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace korv_bench {

inline std::atomic<long> g_pwrites{0};
inline std::atomic<long> g_fstats{0};
inline std::atomic<long> g_looks{0};
inline std::atomic<long> g_limits{0};

struct TSyscalls {
    long pwrites = 0;
    long fstats = 0;
    long looks = 0;
    long limits = 0;
};

inline TSyscalls SyscallsNow() {
    return {g_pwrites.load(std::memory_order_relaxed), g_fstats.load(std::memory_order_relaxed),
            g_looks.load(std::memory_order_relaxed), g_limits.load(std::memory_order_relaxed)};
}

inline TSyscalls operator-(const TSyscalls& a, const TSyscalls& b) {
    return {a.pwrites - b.pwrites, a.fstats - b.fstats, a.looks - b.looks, a.limits - b.limits};
}

inline double ThreadCpuMicros() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// CPU of this thread per call, in microseconds: one positioned write of a counter line (17 bytes
// at offset 0) and one look at the file, each made count times on a file at path. -1 without it.
struct TFileCallCosts {
    double pwrite = -1;
    double fstat = -1;
};

inline TFileCallCosts TimeFileCalls(const std::string& path, int count) {
    TFileCallCosts costs;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return costs;
    }
    static const char line[] = "    0,         1\n";
    double start = ThreadCpuMicros();
    for (int i = 0; i < count; ++i) {
        if (pwrite(fd, line, sizeof line - 1, 0) != static_cast<ssize_t>(sizeof line - 1)) {
            close(fd);
            return costs;
        }
    }
    costs.pwrite = (ThreadCpuMicros() - start) / count;
    struct stat info;
    start = ThreadCpuMicros();
    for (int i = 0; i < count; ++i) {
        fstat(fd, &info);
    }
    costs.fstat = (ThreadCpuMicros() - start) / count;
    close(fd);
    unlink(path.c_str());
    return costs;
}

} // namespace korv_bench

// Seen from outside the program, although the build hides what it does not export.
extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* buffer,
                                                                 size_t length, off_t offset) {
    korv_bench::g_pwrites.fetch_add(1, std::memory_order_relaxed);
    return syscall(SYS_pwrite64, fd, buffer, length, offset);
}

extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat* info) noexcept {
    korv_bench::g_fstats.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(syscall(SYS_newfstatat, fd, "", info, AT_EMPTY_PATH));
}

extern "C" __attribute__((visibility("default"))) int lstat(const char* path,
                                                             struct stat* info) noexcept {
    korv_bench::g_looks.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW));
}

// The counter flow looks at its name from the folder it was opened in.
extern "C" __attribute__((visibility("default"))) int fstatat(int folder, const char* path,
                                                               struct stat* info,
                                                               int flags) noexcept {
    const bool byName = path[0] != '\0';
    (byName ? korv_bench::g_looks : korv_bench::g_fstats)
        .fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(syscall(SYS_newfstatat, folder, path, info, flags));
}

// Every way the C library reads a resource limit ends in the one system call.
namespace korv_bench {
inline int ReadLimit(pid_t pid, int resource, const void* limit, void* old) {
    g_limits.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(syscall(SYS_prlimit64, pid, resource, limit, old));
}
} // namespace korv_bench

extern "C" __attribute__((visibility("default"))) int getrlimit(int resource,
                                                                struct rlimit* limit) noexcept {
    return korv_bench::ReadLimit(0, resource, nullptr, limit);
}

extern "C" __attribute__((visibility("default"))) int getrlimit64(int resource,
                                                                  struct rlimit64* limit) noexcept {
    return korv_bench::ReadLimit(0, resource, nullptr, limit);
}

extern "C" __attribute__((visibility("default"))) int prlimit(pid_t pid, __rlimit_resource resource,
                                                              const struct rlimit* limit,
                                                              struct rlimit* old) noexcept {
    return korv_bench::ReadLimit(pid, resource, limit, old);
}

extern "C" __attribute__((visibility("default"))) int prlimit64(pid_t pid,
                                                                __rlimit_resource resource,
                                                                const struct rlimit64* limit,
                                                                struct rlimit64* old) noexcept {
    return korv_bench::ReadLimit(pid, resource, limit, old);
}
