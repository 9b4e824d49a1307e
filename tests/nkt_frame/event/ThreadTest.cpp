/*
 * Checks the framework thread class. Create starts at most one thread per object; InitInstance
 * decides whether Run is called, and ExitInstance follows either way; Join reports whether there
 * was a thread to wait for. Names are cut to what the system keeps and set as the OS thread name
 * in the form "." name "/" id. A start mark tells framework threads apart from others. Tests that
 * print, fork or may be killed by a signal run under RunInChild so their output, exit code and
 * signal can be checked; the rest use a probe subclass whose counters are atomic because the
 * started thread writes them.
 */
#include "event/EventMonitor.h"
#include "event/Semaphore.h"
#include "event/Thread.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace varno_nkt;
using korv_test::RunInChild;

namespace {

// Counts its calls; Run can be held at a gate so the thread is known to be alive.
class CProbeThread : public CThread {
public:
    // initResult is what InitInstance returns; a non-null gate is locked at the end of Run,
    // keeping the thread alive until the test releases it.
    explicit CProbeThread(bool initResult = true, CSemaphore* gate = nullptr)
        : m_initResult(initResult), m_gate(gate) {}

    bool InitInstance() override {
        ++initCalls;
        // Expected to be true, so the object already knows its thread's id inside InitInstance, on
        // the new thread.
        initSawItself = IsCurrentThread();
        return m_initResult;
    }
    void Run() override {
        ++runCalls;
        // The kernel thread id; tests compare it with GetThreadId, so the id the class reports is
        // this one.
        runThreadId = static_cast<uint32_t>(gettid());
        sigset_t mask;
        // A null new set only reads the current mask, so the check sees what the framework set
        // before Run without altering it.
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        sigPipeBlocked = sigismember(&mask, SIGPIPE) == 1;
        if (m_gate != nullptr) {
            m_gate->Lock();
        }
    }
    void ExitInstance() override { ++exitCalls; }

    std::atomic<int> initCalls{0}, runCalls{0}, exitCalls{0};
    std::atomic<bool> initSawItself{false}, sigPipeBlocked{false};
    std::atomic<uint32_t> runThreadId{0};

private:
    bool m_initResult;
    CSemaphore* m_gate;
};

TEST(Thread, CreateTwiceStartsOneThreadWithOneId) {
    CSemaphore gate(0);
    CProbeThread thread(true, &gate);
    ASSERT_TRUE(thread.Create());
    uint32_t id = thread.GetThreadId();
    EXPECT_NE(id, 0u);
    // A second Create while the thread is alive still returns true and leaves the same id: no
    // second thread is started.
    EXPECT_TRUE(thread.Create());
    EXPECT_EQ(thread.GetThreadId(), id);
    EXPECT_FALSE(thread.IsCurrentThread());
    gate.UnLock();
    EXPECT_FALSE(thread.Join());
    EXPECT_TRUE(thread.Create());  // ended, but the handle stays: still no second thread
    EXPECT_EQ(thread.runCalls, 1);
    EXPECT_EQ(thread.runThreadId, id);
    EXPECT_TRUE(thread.initSawItself);
}

TEST(Thread, JoinIsTrueWithoutThreadAndFalseAfterEachWaitForAnEndedOne) {
    CProbeThread never;
    // With no thread ever started, Join returns true and keeps doing so; for a thread that ran,
    // every Join returns false.
    EXPECT_TRUE(never.Join());
    EXPECT_TRUE(never.Join());
    EXPECT_EQ(never.GetThreadId(), 0u);
    EXPECT_FALSE(never.IsCurrentThread());

    CProbeThread ran;
    ASSERT_TRUE(ran.Create());
    EXPECT_FALSE(ran.Join());
    EXPECT_FALSE(ran.Join());
}

TEST(Thread, InitInstanceDecidesOnRunAndExitInstanceRunsAlways) {
    struct {
        bool initResult;
        int runCalls;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        CProbeThread thread(c.initResult);
        ASSERT_TRUE(thread.Create());
        // The Join result is not checked here; only the call counts read after it matter.
        thread.Join();
        EXPECT_EQ(thread.initCalls, 1) << c.initResult;
        EXPECT_EQ(thread.runCalls, c.runCalls) << c.initResult;
        EXPECT_EQ(thread.exitCalls, 1) << c.initResult;
    }
}

// A name keeps what the system keeps of it, and neither it nor the system's name of the thread
// ends in part of a character.
TEST(Thread, NamesAreCutToWhatTheSystemKeepsNeverInsideACharacter) {
    // Reads the system's name of the running thread; fgets keeps the trailing newline, which the
    // expected string includes.
    struct CCommProbe : CThread {
        void Run() override {
            char name[32] = {};
            FILE* comm = fopen("/proc/thread-self/comm", "r");
            if (comm != nullptr) {
                if (fgets(name, sizeof name, comm) == nullptr) {
                    name[0] = '\0';
                }
                fclose(comm);
            }
            system = name;
        }
        std::string system;
    };
    const std::string e = "\xC3\xA9";  // a character of two bytes
    const std::string n15(15, 'n');
    const std::string n600(600, 'n');
    // Worked rows: the kept name holds at most 15 bytes, so 14 n plus a two-byte character (16
    // bytes) drops the character, while 13 n plus it (15 bytes) keeps it. Before the "/" the
    // system name holds at most 7 bytes: "." + "a" + two characters is 6 bytes, and a third would
    // make 8, so it is dropped whole.
    const struct {
        const char* name;
        std::string kept;
        std::string systemStart;  // before the id
    } rows[] = {
        {nullptr, "", ""},
        {"api", "api", ".api"},
        {n600.c_str(), n15, ".nnnnnn"},
        {"nnnnnnnnnnnnnn\xC3\xA9", std::string(14, 'n'), ".nnnnnn"},
        {"nnnnnnnnnnnnn\xC3\xA9", std::string(13, 'n') + e, ".nnnnnn"},
        {"a\xC3\xA9\xC3\xA9\xC3\xA9", "a" + e + e + e, ".a" + e + e},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", e + e + e + e, "." + e + e + e},
    };
    for (const auto& row : rows) {
        const char* shown = row.name != nullptr ? row.name : "(null)";
        CCommProbe thread;
        thread.SetName(row.name);
        EXPECT_EQ(std::string(thread.GetName()), row.kept) << shown;
        ASSERT_TRUE(thread.Create());
        thread.Join();
        // The id is taken modulo 10000000, at most seven digits, so that prefix, "/" and id fit in
        // the system's name.
        EXPECT_EQ(thread.system, row.systemStart + "/" +
                                     std::to_string(thread.GetThreadId() % 10000000u) + "\n")
            << shown;
    }
}

// A framework thread is known by a mark that its start sets: renaming it changes nothing, and
// neither a thread that it starts, even under the very name and id format the framework gives its
// own (a system that reuses an ended thread's id), nor the thread of a child it forks is one.
TEST(Thread, KnowsItsOwnThreadsByAMarkThatNoNameOrStartedThreadCarries) {
    // Run renames itself to an unrelated name and must still be marked own. A std::thread it
    // starts names itself in the framework's exact ".api/<id>" format yet must not be own. A
    // forked child's thread must not be own either, and it reports this through its exit code (1
    // would mean own).
    struct CMarkProbe : CThread {
        void Run() override {
            pthread_setname_np(pthread_self(), "md-cb");
            itself = COsThread::CurrentThreadIsOwn();
            std::thread started([this] {
                char name[16];
                snprintf(name, sizeof name, ".api/%u", COsThread::CurrentThreadId() % 10000000u);
                pthread_setname_np(pthread_self(), name);
                child = COsThread::CurrentThreadIsOwn();
            });
            started.join();
            const pid_t pid = fork();
            if (pid == 0) {
                // _exit skips atexit handlers and stdio flushing, so the forked copy of the
                // process ends without running any of its cleanup.
                _exit(COsThread::CurrentThreadIsOwn() ? 1 : 0);
            }
            int status = -1;
            waitpid(pid, &status, 0);
            forked = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::atomic<bool> itself{false}, child{true};
        std::atomic<int> forked{-1};
    };
    // Run in a child so the renaming and fork stay out of the test process; the child's main
    // thread, last in the line, must not count as own.
    auto r = RunInChild([] {
        CMarkProbe api;
        api.SetName("api");
        api.Create();
        api.Join();
        printf("own %d %d %d %d\n", api.itself.load() ? 1 : 0, api.child.load() ? 1 : 0,
               api.forked.load(), COsThread::CurrentThreadIsOwn() ? 1 : 0);
    });
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("own 1 0 0 0\n"), std::string::npos) << r.out;
}

// Each started thread prints its id and "."-prefixed name, and each destroyed object prints the
// handle close line, also the one never started: three objects give three close lines.
TEST(Thread, PrintsItsStartAndTheHandleCloseLine) {
    auto r = RunInChild([] {
        uint32_t named = 0, unnamed = 0;
        {
            CProbeThread api;
            api.SetName("api");
            api.Create();
            api.Join();
            named = api.runThreadId;
        }
        {
            CProbeThread plain;
            plain.Create();
            plain.Join();
            unnamed = plain.runThreadId;
        }
        { CProbeThread neverStarted; }
        printf("ids %u %u\n", named, unnamed);
    });
    ASSERT_EQ(r.exitCode, 0) << r.out;
    unsigned named = 0, unnamed = 0;
    // The ids line is parsed from the output's end so the whole output can then be compared
    // exactly, ids included.
    size_t idsAt = r.out.rfind("ids ");
    ASSERT_NE(idsAt, std::string::npos) << r.out;
    ASSERT_EQ(sscanf(r.out.c_str() + idsAt, "ids %u %u", &named, &unnamed), 2);
    EXPECT_EQ(r.out, "ThreadId[" + std::to_string(named) + "], name[.api]\n"
                     "win CloseHandle(m_hThread)\n"
                     "ThreadId[" + std::to_string(unnamed) + "], name[]\n"
                     "win CloseHandle(m_hThread)\n"
                     "win CloseHandle(m_hThread)\n"
                     "ids " + std::to_string(named) + " " + std::to_string(unnamed) + "\n");
}

// Records each monitor write as category|level|text; the last argument is ignored.
struct CaptureSink : CMonitorSink {
    std::vector<std::string> lines;
    void Write(const char* category, int level, const char* text, bool) override {
        lines.push_back(std::string(category) + "|" + std::to_string(level) + "|" + text);
    }
};

TEST(Thread, ReportsItsStartToTheMonitorAtLevelFive) {
    CaptureSink sink;
    // Capture is switched on only around the thread's life and reset after Join, so exactly one
    // line, the start report at level 5 in category "event", is expected.
    MonitorSettings() = {&sink, LOG_INFO, false};
    CProbeThread thread;
    thread.SetName("mon");
    thread.Create();
    thread.Join();
    MonitorSettings() = {nullptr, 0, false};
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "event|5|nkt_frame 5 varno_nkt::CThread::StartInThread, Pid[" +
                                 std::to_string(getpid()) + "] ThreadId[" +
                                 std::to_string(thread.GetThreadId()) + "], name[.mon]");
}

// A write to a pipe whose reader is gone must fail with EPIPE inside a framework thread instead
// of ending the process, whatever the caller's own signal mask.
TEST(Thread, BlocksSigPipeBeforeItsOwnCodeRuns) {
    // The read end is closed first, so the write hits a pipe with no reader; an unblocked SIGPIPE
    // would end the child, and signal 0 shows it did not.
    auto r = RunInChild([] {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        close(fds[0]);
        struct CWriter : CProbeThread {
            int fd = -1;
            int error = 0;
            void Run() override {
                // The base Run records whether SIGPIPE was blocked; with no gate it does not wait.
                CProbeThread::Run();
                if (write(fd, "x", 1) < 0) {
                    error = errno;
                }
            }
        } writer;
        writer.fd = fds[1];
        writer.Create();
        writer.Join();
        printf("blocked=%d error=%s\n", writer.sigPipeBlocked ? 1 : 0,
               writer.error == EPIPE ? "EPIPE" : "other");
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.out.find("blocked=1 error=EPIPE\n"), std::string::npos) << r.out;
}

// Memory that runs out in a thread's work ends that thread with one line, not the process.
TEST(Thread, AnExceptionFromItsWorkEndsTheThreadAndNotTheProcess) {
    // Throws std::bad_alloc from InitInstance or from Run. Either way the thread must end with
    // Join false and ExitInstance called once, Run must not be reached when InitInstance throws,
    // and a RuntimeError line must be printed.
    class CThrowingThread : public CProbeThread {
    public:
        explicit CThrowingThread(bool inInit) : m_inInit(inInit) {}
        bool InitInstance() override {
            CProbeThread::InitInstance();
            if (m_inInit) {
                throw std::bad_alloc();
            }
            return true;
        }
        void Run() override {
            CProbeThread::Run();
            throw std::bad_alloc();
        }

    private:
        bool m_inInit;
    };
    for (bool inInit : {false, true}) {
        const korv_test::TChildResult child = RunInChild([inInit] {
            CThrowingThread thread(inInit);
            thread.SetName("oom");
            bool ok = thread.Create() && !thread.Join();
            ok = ok && thread.exitCalls == 1 && thread.runCalls == (inInit ? 0 : 1);
            // Flushes stdout so the captured line is written before the child leaves through
            // ExitChild.
            fflush(stdout);
            korv_test::ExitChild(ok ? 0 : 1);
        });
        EXPECT_EQ(child.signal, 0) << inInit;
        EXPECT_EQ(child.exitCode, 0) << inInit;
        EXPECT_NE(child.out.find("RuntimeError:Thread ended by uncaught exception in line "),
                  std::string::npos)
            << child.out;
    }
}

} // namespace
