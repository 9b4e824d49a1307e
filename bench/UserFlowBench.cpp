// What counting one topic package costs the counter flow: in memory only (no file), with its file
// off a loop (the line written and the file looked at every time), and on a loop's own thread
// (the line written every time, the file looked at once per turn of 1000 packages).
#include "event/Reactor.h"
#include "korvuserapi/UserFlow.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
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
    for (auto _ : state) {
        benchmark::DoNotOptimize(flow.Append(nullptr, 0));
    }
}
BENCHMARK(BM_AppendToFileOffALoop);

// The loop's turns run the timed packages, 1000 to a turn, as a burst from the front does.
void BM_AppendToFileOnALoop(benchmark::State& state) {
    class CTurns : public CReactor {
    public:
        void DispatchIOs() override {
            for (int i = 0; i < 1000; ++i) {
                if (!state->KeepRunning()) {
                    PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
                    return;
                }
                benchmark::DoNotOptimize(flow->Append(nullptr, 0));
            }
        }
        benchmark::State* state = nullptr;
        CUserFlow* flow = nullptr;
    };
    CFolder folder;
    CUserFlow flow;
    if (!OpenCounter(state, folder, flow)) {
        return;
    }
    CTurns loop;
    loop.state = &state;
    loop.flow = &flow;
    loop.Run();
}
BENCHMARK(BM_AppendToFileOnALoop);

} // namespace

BENCHMARK_MAIN();
