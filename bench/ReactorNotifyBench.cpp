// Latency of one cross-thread wake-up: another thread queues an event and notifies the pipe; the
// time runs until the reactor's thread has served the event.
#include "event/EventHandler.h"
#include "event/PipeEventHandler.h"
#include "event/SelectReactor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace varno_nkt;

namespace {

class CSink : public CEventHandler {
public:
    explicit CSink(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int, uint32_t, void*) override {
        served.fetch_add(1, std::memory_order_release);
        return 0;
    }
    std::atomic<long> served{0};
};

void BM_NotifyWakesReactor(benchmark::State& state) {
    CSelectReactor reactor;
    CPipeEventHandler pipe(&reactor);
    CSink sink(&reactor);
    if (!pipe.IsOpen() || !reactor.Create()) {
        state.SkipWithError("no pipe or no reactor thread");
        return;
    }
    // Nothing is written during the pipe's first rate window.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t bytesBefore = pipe.GetBytesWritten();
    long expected = 0;
    for (auto _ : state) {
        ++expected;
        sink.PostEvent(1, 0, nullptr);
        pipe.Notify();
        while (sink.served.load(std::memory_order_acquire) < expected) {
        }
    }
    state.counters["pipe_bytes_per_wake"] = benchmark::Counter(
        double(pipe.GetBytesWritten() - bytesBefore) / double(state.iterations()));
    reactor.Stop();
    reactor.Join();
}
BENCHMARK(BM_NotifyWakesReactor)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
