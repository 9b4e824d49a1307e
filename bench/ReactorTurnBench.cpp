// Cost of one turn of the select reactor with many descriptors watched, one in eight of them
// readable: the wait is built, polled and served without allocating, and each handler's ready
// look is a lookup, so the time per descriptor stays flat as their number grows.
#include "event/EventHandler.h"
#include "event/SelectReactor.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace varno_nkt;

namespace {

class CReader : public CEventHandler {
public:
    CReader(CReactor* reactor, int fd) : CEventHandler(reactor), m_fd(fd) {}
    void GetIds(int* readId, int*) override { *readId = m_fd; }
    int HandleInput() override {
        ++served;
        return 0;
    }
    long served = 0;

private:
    int m_fd;
};

void BM_TurnWithManyDescriptors(benchmark::State& state) {
    const int count = int(state.range(0));
    // Busy poll: the turn never waits, so only its own work is timed.
    CSelectReactor reactor(true);
    std::vector<int> fds;
    std::vector<std::unique_ptr<CReader>> readers;
    for (int i = 0; i < count; i++) {
        int pair[2];
        if (pipe(pair) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        fds.push_back(pair[0]);
        fds.push_back(pair[1]);
        // Left unread: readable on every turn.
        if (i % 8 == 0 && write(pair[1], "x", 1) != 1) {
            state.SkipWithError("no write");
            break;
        }
        readers.push_back(std::make_unique<CReader>(&reactor, pair[0]));
        reactor.RegisterIO(readers.back().get());
    }
    for (auto _ : state) {
        reactor.DispatchIOs();
    }
    state.counters["per_descriptor"] = benchmark::Counter(
        double(count) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    readers.clear();
    for (int fd : fds) {
        close(fd);
    }
}
BENCHMARK(BM_TurnWithManyDescriptors)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
