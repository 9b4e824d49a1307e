// A program that a callback starts, forking and then exec'ing in the child, runs as if the
// application had started it: with the signal mask of the thread that called Init, not the
// library's, so that SIGTERM ends it.
#include "EventWaiter.h"
#include "KorvFtdcMduserApi.h"
#include "KorvFtdcTraderApi.h"
#include "support/FrontTest.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korv_test {
namespace {

// At its first call, from a callback, forks a child that execs a program that waits to be ended.
// The child's end of the pipe closes as the exec succeeds; a failed exec writes to it.
template <class TSpi>
struct TStartingSpi : TSpi {
    TStartingSpi() {
        if (pipe2(exec, O_CLOEXEC) != 0) {
            exec[0] = exec[1] = -1;
        }
    }
    ~TStartingSpi() {
        if (child > 0 && !reaped) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(exec[0]);
        close(exec[1]);
    }
    void OnFrontConnected() override {
        if (started.exchange(true)) {
            return;
        }
        const pid_t made = fork();
        if (made < 0) {
            forkError = errno;
        }
        if (made == 0) {
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            const char failed = 'x';
            ssize_t n = write(exec[1], &failed, 1);
            (void)n;
            _exit(127);
        }
        child = made;
        events.Note("started");
    }
    std::atomic<bool> started{false};
    std::atomic<pid_t> child{0};
    std::atomic<int> forkError{0};
    bool reaped = false;
    int exec[2];
    CEventWaiter events;
};

// True once the exec has closed the last write end of the pipe, false when it failed.
bool Execed(int fd) {
    struct pollfd ready = {fd, POLLIN, 0};
    char failed = 0;
    return poll(&ready, 1, 15000) == 1 && read(fd, &failed, 1) == 0;
}

// The program's blocked signals, numbered from 1 as the system tells them; false without them.
bool BlockedOf(pid_t pid, uint64_t& mask) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        found = std::sscanf(line, "SigBlk: %" SCNx64, &mask) == 1;
    }
    std::fclose(status);
    return found;
}

uint64_t MaskBits(const sigset_t& set) {
    uint64_t bits = 0;
    for (int signal = 1; signal <= 64; ++signal) {
        if (sigismember(&set, signal) == 1) {
            bits |= uint64_t{1} << (signal - 1);
        }
    }
    return bits;
}

using CallbackProgramTest = CFrontTest;

template <class TApi, class TSpi>
void ExpectTheProgramTakesTheInitMaskAndSigterm(TApi* api, std::string& address) {
    TStartingSpi<TSpi> spi;
    ASSERT_GE(spi.exec[0], 0);
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    // Blocks what neither the test's mask nor the library's is: the program shows whose it got.
    sigset_t added;
    sigemptyset(&added);
    sigaddset(&added, SIGUSR2);
    sigaddset(&added, SIGWINCH);
    sigset_t before;
    sigset_t atInit;
    pthread_sigmask(SIG_BLOCK, &added, &before);
    pthread_sigmask(SIG_SETMASK, nullptr, &atInit);
    api->Init();
    // The mask of the moment Init was called counts, not a later one.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    const bool started = spi.events.Wait("started");
    if (spi.child <= 0) {
        api->Release();
        const int error = spi.forkError;
        // A system out of processes or memory says nothing of the library; nothing else excuses
        // a program that was not started.
        if (error == EAGAIN || error == ENOMEM) {
            GTEST_SKIP() << "the system refused the callback a process: " << std::strerror(error);
        }
        FAIL() << (started ? std::string("fork failed: ") + std::strerror(error)
                           : std::string("no connect callback came"));
    }
    close(spi.exec[1]);
    spi.exec[1] = -1;
    EXPECT_TRUE(Execed(spi.exec[0]));
    uint64_t blocked = 0;
    EXPECT_TRUE(BlockedOf(spi.child, blocked));
    EXPECT_EQ(blocked, MaskBits(atInit)) << std::hex << blocked;
    kill(spi.child, SIGTERM);
    int status = 0;
    const bool ended =
        WaitFor([&] { return waitpid(spi.child, &status, WNOHANG) == spi.child; },
                std::chrono::seconds(15));
    spi.reaped = ended;
    EXPECT_TRUE(ended) << "SIGTERM did not end the program";
    EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    api->Release();
}

TEST_F(CallbackProgramTest, AProgramATraderCallbackStartsHasTheInitMaskAndSigtermEndsIt) {
    ExpectTheProgramTakesTheInitMaskAndSigterm<CKorvFtdcTraderApi, CKorvFtdcTraderSpi>(
        CKorvFtdcTraderApi::CreateFtdcTraderApi(FlowPath().c_str()), address);
}

TEST_F(CallbackProgramTest, AProgramAMarketDataCallbackStartsHasTheInitMaskAndSigtermEndsIt) {
    ExpectTheProgramTakesTheInitMaskAndSigterm<CKorvFtdcMduserApi, CKorvFtdcMduserSpi>(
        CKorvFtdcMduserApi::CreateFtdcMduserApi(FlowPath().c_str()), address);
}

} // namespace
} // namespace korv_test
