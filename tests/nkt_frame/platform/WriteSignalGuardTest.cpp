/*
 * Checks that a scoped write-signal guard stops the SIGPIPE or SIGXFSZ raised by a failing write
 * from ending the process, in four thread states. Each case runs in a child process on a fresh
 * thread. The thread sets its own mask, may raise the signal first, and then makes the write
 * inside the guard's scope. It prints errno, whether the signal is still pending and whether its
 * mask bit is unchanged, and the parent compares that line with the one it expects.
 */
#include "platform/WriteSignalGuard.h"

#include "platform/OsThread.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using varno_nkt::COsThread;
using varno_nkt::CWriteSignalGuard;

// A write that raises sig on the calling thread and fails: errno as the write left it.
int FailingWrite(int sig) {
    // SIGPIPE comes from writing to a pipe whose read end is already closed, and that write fails
    // with EPIPE.
    if (sig == SIGPIPE) {
        int ends[2];
        if (pipe(ends) != 0) {
            _exit(5);
        }
        close(ends[0]);
        const bool failed = write(ends[1], "x", 1) < 0;
        // errno is saved right after the write, before close runs.
        const int error = errno;
        close(ends[1]);
        return failed ? error : 0;
    }
    // For SIGXFSZ the soft file-size limit is set to zero so that a one-byte write exceeds it. The
    // hard limit is kept, so the old limit can be set back afterwards. The file is unlinked at
    // once, so nothing stays on disk.
    char name[] = "/tmp/korv_guard_XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const struct rlimit none = {0, limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
    const bool failed = write(fd, "x", 1) < 0;
    const int error = errno;
    setrlimit(RLIMIT_FSIZE, &limit);
    close(fd);
    return failed ? error : 0;
}

bool Pending(int sig) {
    sigset_t pending;
    sigemptyset(&pending);
    // sigpending reports what is pending for this thread or for the whole process.
    return sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

enum EThread { kOpen, kBlocked, kBlockedWithOnePending, kLibrarys };

struct TCase {
    const char* name;
    int sig;
    EThread thread;
};

// Each signal's default action ends the process: the child lives only if the guard held it
// back. Afterwards the thread has its mask back, with only what was pending before.
TEST(WriteSignalGuard, AFailedWriteRaisesNothingAndLeavesOnlyWhatWasPendingBefore) {
    const TCase cases[] = {
        {"SIGPIPE, open", SIGPIPE, kOpen},
        {"SIGPIPE, blocked", SIGPIPE, kBlocked},
        {"SIGPIPE, blocked with one pending", SIGPIPE, kBlockedWithOnePending},
        {"SIGPIPE, library thread", SIGPIPE, kLibrarys},
        {"SIGXFSZ, open", SIGXFSZ, kOpen},
        {"SIGXFSZ, blocked", SIGXFSZ, kBlocked},
        {"SIGXFSZ, blocked with one pending", SIGXFSZ, kBlockedWithOnePending},
        {"SIGXFSZ, library thread", SIGXFSZ, kLibrarys},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const korv_test::TChildResult r = korv_test::RunInChild([&] {
            std::string got;
            std::thread([&] {
                // The default action is restored, so a signal that gets past the guard ends the
                // child and shows up as a nonzero r.signal.
                signal(c.sig, SIG_DFL);
                sigset_t mask;
                sigemptyset(&mask);
                if (c.thread == kLibrarys) {
                    // The library-thread case blocks every signal and marks the thread through
                    // COsThread before the guarded write.
                    sigfillset(&mask);
                    COsThread::MarkCurrentThreadOwn(true);
                } else if (c.thread != kOpen) {
                    sigaddset(&mask, c.sig);
                }
                pthread_sigmask(SIG_SETMASK, &mask, nullptr);
                if (c.thread == kBlockedWithOnePending) {
                    // While the signal is blocked, raise leaves it pending. The guard must keep
                    // this one pending while the one from the write disappears, so only this case
                    // expects pending=1.
                    raise(c.sig);
                }
                int error = 0;
                {
                    const CWriteSignalGuard guard;
                    FailingWrite(c.sig);
                    // errno is read inside the scope, before the guard's destructor runs.
                    error = errno;
                }
                sigset_t after;
                pthread_sigmask(SIG_SETMASK, nullptr, &after);
                got = "errno=" + std::to_string(error) +
                      " pending=" + std::to_string(Pending(c.sig)) + " mask kept=" +
                      std::to_string(sigismember(&after, c.sig) == sigismember(&mask, c.sig));
            }).join();
            printf("%s\n", got.c_str());
        });
        EXPECT_EQ(r.signal, 0);
        // For example, "SIGPIPE, blocked with one pending" expects errno equal to EPIPE, pending=1
        // and mask kept=1.
        const int error = c.sig == SIGPIPE ? EPIPE : EFBIG;
        EXPECT_EQ(r.out, "errno=" + std::to_string(error) + " pending=" +
                             std::to_string(c.thread == kBlockedWithOnePending) + " mask kept=1\n");
    }
}

} // namespace
