// What counting one topic package costs the counter flow: in memory only (no file), with its file
// off a loop (the line written and the name looked at every time), and on a loop's own thread
// (the line written every time, the name and the file-size limit looked at once a second) with
// 1000 packages to a turn, as a burst brings them, and with one, as a slow topic does; beside them
// one pwrite of the line and one fstat, the least a count can cost. Each gives the counter's
// system calls per package.
#include "CounterSyscalls.h"
#include "event/Reactor.h"
#include "korvuserapi/UserFlow.h"
#include "platform/OsThread.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>

using namespace varno_nkt;

namespace {

class CFolder {
public:
    CFolder() {
        char pattern[] = "/tmp/korv-userflow-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            m_path = std::string(pattern) + "/";
        }
    }
    ~CFolder() {
        if (!m_path.empty()) {
            unlink((m_path + "Private.con").c_str());
            rmdir(m_path.c_str());
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The counter's system calls per timed package, from here to the end of the benchmark.
class CSyscallsPerPackage {
public:
    explicit CSyscallsPerPackage(benchmark::State& state)
        : m_state(state), m_start(korv_bench::SyscallsNow()) {}
    ~CSyscallsPerPackage() {
        const korv_bench::TSyscalls made = korv_bench::SyscallsNow() - m_start;
        m_state.counters["pwrite"] = benchmark::Counter(static_cast<double>(made.pwrites),
                                                        benchmark::Counter::kAvgIterations);
        m_state.counters["fstat"] = benchmark::Counter(static_cast<double>(made.fstats),
                                                       benchmark::Counter::kAvgIterations);
        m_state.counters["look"] = benchmark::Counter(static_cast<double>(made.looks),
                                                      benchmark::Counter::kAvgIterations);
        m_state.counters["limit"] = benchmark::Counter(static_cast<double>(made.limits),
                                                       benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& m_state;
    korv_bench::TSyscalls m_start;
};

void BM_AppendInMemory(benchmark::State& state) {
    CUserFlow flow;
    for (auto _ : state) {
        benchmark::DoNotOptimize(flow.Append(nullptr, 0));
    }
}
BENCHMARK(BM_AppendInMemory);

// The counter file of a benchmark in its own folder; false, with the run skipped, without one.
bool OpenCounter(benchmark::State& state, const CFolder& folder, CUserFlow& flow) {
    if (folder.Path().empty()) {
        // An empty path would put the counter file in the working directory.
        state.SkipWithError("no temporary folder");
        return false;
    }
    if (!flow.Open("Private", folder.Path().c_str(), false)) {
        state.SkipWithError("no counter file");
        return false;
    }
    return true;
}

void BM_AppendToFileOffALoop(benchmark::State& state) {
    CFolder folder;
    CUserFlow flow;
    if (!OpenCounter(state, folder, flow)) {
        return;
    }
    CSyscallsPerPackage calls(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(flow.Append(nullptr, 0));
    }
}
BENCHMARK(BM_AppendToFileOffALoop);

// The benchmark's thread as one of the library's own for as long as it lives: marked so, with
// SIGXFSZ blocked.
class CAsLibraryThread {
public:
    CAsLibraryThread() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &set, &m_mask);
        COsThread::MarkCurrentThreadOwn(true);
    }
    ~CAsLibraryThread() {
        COsThread::MarkCurrentThreadOwn(false);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

private:
    sigset_t m_mask;
};

// The loop's turns run the timed packages, as many to a turn as the argument says, on a thread
// that counts as the library's, as a session's loop does.
void BM_AppendToFileOnALoop(benchmark::State& state) {
    class CTurns : public CReactor {
    public:
        void DispatchIOs() override {
            for (int i = 0; i < perTurn; ++i) {
                if (!state->KeepRunning()) {
                    PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
                    return;
                }
                benchmark::DoNotOptimize(flow->Append(nullptr, 0));
            }
        }
        benchmark::State* state = nullptr;
        CUserFlow* flow = nullptr;
        int perTurn = 1;
    };
    CFolder folder;
    CUserFlow flow;
    if (!OpenCounter(state, folder, flow)) {
        return;
    }
    CTurns loop;
    loop.state = &state;
    loop.flow = &flow;
    loop.perTurn = static_cast<int>(state.range(0));
    CAsLibraryThread own;
    CSyscallsPerPackage calls(state);
    loop.Run();
}
BENCHMARK(BM_AppendToFileOnALoop)->ArgName("perTurn")->Arg(1000)->Arg(1);

// What the system asks for the calls themselves, on the file of a counter.
void BM_OnePwriteOfTheLine(benchmark::State& state) {
    CFolder folder;
    CUserFlow flow;
    if (!OpenCounter(state, folder, flow)) {
        return;
    }
    const int fd = open(flow.GetFileName().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("the counter file does not open");
        return;
    }
    static const char line[] = "    0,         1\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(pwrite(fd, line, sizeof line - 1, 0));
    }
    close(fd);
}
BENCHMARK(BM_OnePwriteOfTheLine);

void BM_OneFstatOfTheFile(benchmark::State& state) {
    CFolder folder;
    CUserFlow flow;
    if (!OpenCounter(state, folder, flow)) {
        return;
    }
    const int fd = open(flow.GetFileName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("the counter file does not open");
        return;
    }
    struct stat info;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fstat(fd, &info));
    }
    close(fd);
}
BENCHMARK(BM_OneFstatOfTheFile);

} // namespace

BENCHMARK_MAIN();
