// A million packages of about 300 bytes published on a topic by one FTDC session and received in
// sequence by another over loopback, against a raw TCP stream of the same bytes written and read
// in the same chunk sizes as the channel protocol's. Prints packages per second and the ratio.
#include "BenchLoopback.h"
#include "BenchSessions.h"

#include "flow/Flow.h"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

using namespace korv_bench;

constexpr long kPackages = 1000000;
constexpr int kPackageSize = 300;
constexpr uint16_t kTopic = 7;
constexpr uint32_t kTid = 0x5040;
// Chunk sizes of the channel protocol: writes of at most 8192 bytes, reads into a 4358-byte
// receive buffer.
constexpr size_t kWriteChunk = 8192;
constexpr size_t kReadChunk = 4358;

// A flow of identical packages whose count the benchmark sets: its reads cost one copy, as those
// of a cached flow do, without holding 300 MB.
class CGeneratedFlow : public varno_nkt::CFlow {
public:
    explicit CGeneratedFlow(const std::vector<uint8_t>& package) : m_package(package) {}
    int GetCount() override { return m_count.load(std::memory_order_acquire); }
    int16_t GetCommPhaseNo() override { return 0; }
    int GetAddress(int id, void** address) override {
        if (id < 0 || id >= GetCount()) {
            return -1;
        }
        *address = m_package.data();
        return static_cast<int>(m_package.size());
    }
    int GetCopy(int id, void* buffer, int length) override {
        if (id < 0 || id >= GetCount() || length < static_cast<int>(m_package.size())) {
            return -1;
        }
        std::memcpy(buffer, m_package.data(), m_package.size());
        return static_cast<int>(m_package.size());
    }
    void SetCommPhaseNo(int16_t) override {}
    bool Truncate(int count) override {
        m_count = count;
        return true;
    }
    int Append(const void*, int) override { return m_count.fetch_add(1); }
    int* GetCountPtr() override { return nullptr; }
    void SetCount(int count) { m_count.store(count, std::memory_order_release); }

private:
    std::vector<uint8_t> m_package;
    std::atomic<int> m_count{0};
};

// Best rates by NoDelay flags of the sessions: 0 (the send cache is written when the socket is
// writable) and 1 (NO_DELAY_GROUP, the engine's setting: written after every batch).
double g_sessionRate[2] = {0, 0};
bool g_sessionIncomplete[2] = {false, false};
double g_rawRate = 0;
long g_outOfOrder = 0;
// A run that has not received every package by then is measured by what it received.
constexpr int kBudgetMs = 5000;

// Packages received and the seconds from the start of publishing to the last of them; false when
// the sessions could not be set up.
bool RunSessions(int noDelayFlags, long& received, double& seconds) {
    TWirePackage wire(kTid, kTopic, kPackageSize);
    CGeneratedFlow flow(wire.package);
    TSessionPair pair;
    if (!pair.Open(noDelayFlags)) {
        return false;
    }
    std::atomic<long> count{0};
    std::atomic<bool> done{false};
    TClock::time_point end;
    uint32_t expected = 1;
    CBenchSubscriber subscriber(kTopic, [&](varno_nkt::CFTDCPackage* package) {
        if (package->GetSequenceNo() != expected) {
            ++g_outOfOrder;
        }
        end = TClock::now();
        count.store(expected, std::memory_order_release);
        if (++expected > static_cast<uint32_t>(kPackages)) {
            done = true;
        }
    });
    pair.client->RegisterSubscriber(&subscriber);
    pair.server->Publish(&flow, kTopic, 0);
    if (!pair.Start()) {
        pair.Close();
        return false;
    }
    TClock::time_point start = TClock::now();
    flow.SetCount(static_cast<int>(kPackages));
    for (int waited = 0; !done && waited < kBudgetMs; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The client's thread stops before end and count are read.
    pair.Close();
    received = count.load(std::memory_order_acquire);
    seconds = received > 0 ? std::chrono::duration<double>(end - start).count() : 0;
    return true;
}

void BM_SessionStream(benchmark::State& state) {
    const int flags = static_cast<int>(state.range(0));
    for (auto _ : state) {
        long received = 0;
        double seconds = 0;
        if (!RunSessions(flags, received, seconds) || received == 0 || seconds <= 0) {
            state.SkipWithError("the sessions did not deliver");
            return;
        }
        state.SetIterationTime(seconds);
        double rate = received / seconds;
        state.counters["packages/s"] = rate;
        state.counters["received"] = static_cast<double>(received);
        g_sessionRate[flags] = std::max(g_sessionRate[flags], rate);
        g_sessionIncomplete[flags] = g_sessionIncomplete[flags] || received < kPackages;
    }
}

void BM_RawStream(benchmark::State& state) {
    TWirePackage wire(kTid, kTopic, kPackageSize);
    for (auto _ : state) {
        double seconds = RawStream(wire, kPackages, kWriteChunk, kReadChunk);
        if (seconds <= 0) {
            state.SkipWithError("the raw stream did not complete");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["packages/s"] = kPackages / seconds;
        g_rawRate = std::max(g_rawRate, kPackages / seconds);
    }
}

// Each kind runs three times and the best run counts, which keeps a noisy machine from deciding
// the ratio.
BENCHMARK(BM_RawStream)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionStream)
    ->ArgName("nodelay")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rawRate > 0) {
        printf("\nstream of %ld packages of %d bytes (best of the runs):\n", kPackages, kPackageSize);
        printf("  raw TCP                        %12.0f packages/s\n", g_rawRate);
        const char* names[2] = {"sessions, written when writable", "sessions, NO_DELAY_GROUP      "};
        for (int flags = 0; flags < 2; ++flags) {
            if (g_sessionRate[flags] > 0) {
                printf("  %s %12.0f packages/s  ratio %.2f (target at least 0.30)%s\n", names[flags],
                       g_sessionRate[flags], g_sessionRate[flags] / g_rawRate,
                       g_sessionIncomplete[flags] ? ", did not finish within the time budget" : "");
            }
        }
        if (g_outOfOrder != 0) {
            printf("  %ld packages arrived out of order\n", g_outOfOrder);
        }
    }
    fflush(stdout);
    return 0;
}
