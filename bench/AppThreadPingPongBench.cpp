// Ping-pong of one package between two FTDC sessions on two reactor threads, each ping appended
// by an application thread that waits for the answer (the client's flow wakes its reactor through
// the notification pipe), against a raw ping-pong of the same bytes between two threads that each
// wait in poll. Prints p50 and p99 round trips and their ratios.
#include "BenchLoopback.h"
#include "BenchSessions.h"

#include "event/PipeEventHandler.h"
#include "flow/CachedFlow.h"
#include "korvuserapi/FtdcUserDialogFlow.h"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

using namespace korv_bench;

constexpr int kWarmup = 1000;
constexpr int kRounds = 20000;
constexpr int kPackageSize = 300;
constexpr uint16_t kPingTopic = 7;
constexpr uint16_t kPongTopic = 8;

struct TFigures {
    double p50 = 0;
    double p99 = 0;
};
TFigures g_session;
double g_pipeWritesPerRound = 0;
TFigures g_raw;

// Records one run's figures in the counters and keeps the best of the runs.
void Keep(benchmark::State& state, TFigures& best, std::vector<double> rtt) {
    double p50 = Quantile(rtt, 0.50);
    double p99 = Quantile(rtt, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    if (best.p50 == 0 || p50 < best.p50) {
        best.p50 = p50;
    }
    if (best.p99 == 0 || p99 < best.p99) {
        best.p99 = p99;
    }
}

// Round trips in microseconds, warm-up excluded; empty on failure.
std::vector<double> RunSessions() {
    TWirePackage wire(0x5018, kPingTopic, kPackageSize);
    TSessionPair pair;
    std::vector<double> rtt;
    if (!pair.Open(1)) {
        return rtt;
    }
    // Big blocks: the flows hold every message of the run.
    // The engine's own locked request queue: the application thread appends while the reactor
    // publishes.
    CFtdcUserDialogFlow pings;
    varno_nkt::CCachedFlow pongs(false, 0, 1 << 22, 4);
    const int total = kWarmup + kRounds;
    // Touch the flows' memory once so that first-touch page faults stay out of the round trips:
    // the raw side has no flow to grow.
    for (int i = 0; i < total; ++i) {
        pongs.Append(wire.package.data(), static_cast<int>(wire.package.size()));
    }
    pongs.Truncate(0);
    rtt.reserve(kRounds);
    std::atomic<int> answers{0};

    // The server answers each ping with the same bytes on its own topic.
    CBenchSubscriber echo(kPingTopic, [&](varno_nkt::CFTDCPackage* package) {
        pongs.Append(package->Address(), package->Length());
    });
    CBenchSubscriber back(kPongTopic, [&](varno_nkt::CFTDCPackage*) {
        answers.fetch_add(1, std::memory_order_release);
    });
    varno_nkt::CPipeEventHandler pipe(&pair.clientReactor);
    pings.SetAppendListener(&pipe);
    pair.server->RegisterSubscriber(&echo);
    pair.server->Publish(&pongs, kPongTopic, 0);
    pair.client->RegisterSubscriber(&back);
    pair.client->Publish(&pings, kPingTopic, 0);
    if (!pipe.IsOpen() || !pair.Start()) {
        rtt.clear();
        return rtt;
    }
    // Nothing is written during the pipe's first rate window.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool done = true;
    for (int i = 0; i < total && done; ++i) {
        TClock::time_point sent = TClock::now();
        pings.Append(wire.package.data(), static_cast<int>(wire.package.size()));
        TClock::time_point limit = sent + std::chrono::seconds(5);
        while (answers.load(std::memory_order_acquire) <= i) {
            if (TClock::now() > limit) {
                done = false;
                break;
            }
        }
        if (done && i >= kWarmup) {
            rtt.push_back(std::chrono::duration<double, std::micro>(TClock::now() - sent).count());
        }
    }
    bool ok = done;
    g_pipeWritesPerRound = double(pipe.GetBytesWritten()) / double(total);
    pair.Close();
    pings.ClearAppendListener();
    if (!ok) {
        rtt.clear();
    }
    return rtt;
}

void BM_AppThreadPingPong(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> rtt = RunSessions();
        if (rtt.size() != static_cast<size_t>(kRounds)) {
            state.SkipWithError("the session ping-pong did not complete");
            return;
        }
        double sum = 0;
        for (double r : rtt) {
            sum += r;
        }
        state.SetIterationTime(sum / 1e6);
        state.counters["pipe_writes_per_round"] = g_pipeWritesPerRound;
        Keep(state, g_session, std::move(rtt));
    }
}

void BM_RawPingPong(benchmark::State& state) {
    TWirePackage wire(0x5018, kPingTopic, kPackageSize);
    for (auto _ : state) {
        std::vector<double> rtt = RawPingPong(wire, kWarmup + kRounds);
        if (rtt.size() != static_cast<size_t>(kWarmup + kRounds)) {
            state.SkipWithError("the raw ping-pong did not complete");
            return;
        }
        rtt.erase(rtt.begin(), rtt.begin() + kWarmup);
        double sum = 0;
        for (double r : rtt) {
            sum += r;
        }
        state.SetIterationTime(sum / 1e6);
        Keep(state, g_raw, std::move(rtt));
    }
}

} // namespace

int main(int argc, char** argv) {
    // The kinds take turns, five rounds, and the best run of each counts: a busy machine then
    // slows both sides of a ratio alike.
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("RawPingPong", BM_RawPingPong)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("AppThreadPingPong", BM_AppThreadPingPong)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_raw.p50 > 0 && g_session.p50 > 0) {
        printf("\nping-pong of one %d-byte package, %d round trips (best of the runs):\n",
               kPackageSize, kRounds);
        printf("                   p50 us    p99 us\n");
        printf("  raw poll       %8.1f  %8.1f\n", g_raw.p50, g_raw.p99);
        printf("  app thread     %8.1f  %8.1f\n", g_session.p50, g_session.p99);
        printf("  ratio          %8.2f  %8.2f (target p50 at most 1.30, p99 at most 2)\n", g_session.p50 / g_raw.p50,
               g_session.p99 / g_raw.p99);
    }
    fflush(stdout);
    return 0;
}
