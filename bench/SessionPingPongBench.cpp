// Ping-pong of one package between two FTDC sessions on two reactor threads, against a raw
// ping-pong of the same bytes between two threads that each wait in poll: one wake-up per message
// on both sides. Prints p50 and p99 round trips and their ratios.
#include "BenchLoopback.h"
#include "BenchSessions.h"

#include "flow/CachedFlow.h"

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
    varno_nkt::CCachedFlow pings(false, 0, 1 << 22, 4);
    varno_nkt::CCachedFlow pongs(false, 0, 1 << 22, 4);
    const int total = kWarmup + kRounds;
    rtt.reserve(kRounds);
    std::atomic<bool> done{false};
    TClock::time_point sent;

    // The server answers each ping with the same bytes on its own topic.
    CBenchSubscriber echo(kPingTopic, [&](varno_nkt::CFTDCPackage* package) {
        pongs.Append(package->Address(), package->Length());
    });
    int answers = 0;
    CBenchSubscriber back(kPongTopic, [&](varno_nkt::CFTDCPackage*) {
        TClock::time_point now = TClock::now();
        if (++answers > kWarmup) {
            rtt.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
        }
        if (answers >= total) {
            done = true;
            return;
        }
        sent = TClock::now();
        pings.Append(wire.package.data(), static_cast<int>(wire.package.size()));
    });
    pair.server->RegisterSubscriber(&echo);
    pair.server->Publish(&pongs, kPongTopic, 0);
    pair.client->RegisterSubscriber(&back);
    pair.client->Publish(&pings, kPingTopic, 0);
    if (!pair.Start()) {
        rtt.clear();
        return rtt;
    }
    pair.clientCall->Run([&] {
        sent = TClock::now();
        pings.Append(wire.package.data(), static_cast<int>(wire.package.size()));
    });
    for (int waited = 0; !done && waited < 120000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool ok = done;
    pair.Close();
    if (!ok) {
        rtt.clear();
    }
    return rtt;
}

void BM_SessionPingPong(benchmark::State& state) {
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

// Each kind runs three times and the best run counts, which keeps a noisy machine from deciding
// the ratio.
BENCHMARK(BM_RawPingPong)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionPingPong)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_raw.p50 > 0 && g_session.p50 > 0) {
        printf("\nping-pong of one %d-byte package, %d round trips (best of the runs):\n",
               kPackageSize, kRounds);
        printf("                   p50 us    p99 us\n");
        printf("  raw poll       %8.1f  %8.1f\n", g_raw.p50, g_raw.p99);
        printf("  FTDC sessions  %8.1f  %8.1f\n", g_session.p50, g_session.p99);
        printf("  ratio          %8.2f  %8.2f (target at most 1.30)\n", g_session.p50 / g_raw.p50,
               g_session.p99 / g_raw.p99);
    }
    fflush(stdout);
    return 0;
}
