// One order-insert request through the FTDC package (build, validate, iterate, decode) beside a
// hand-written codec of the same bytes, and the ratio of the two.
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace varno_nkt;

namespace {

CFTDKorvReqOrderInsertField SampleOrder() {
    CFTDKorvReqOrderInsertField order;
    strcpy(order.UserCustom, "bench-custom");
    strcpy(order.InvestorID, "0012345678");
    order.ExchangeID = '1';
    strcpy(order.StockCode, "10004321");
    order.OrderType = '0';
    order.PriceType = '2';
    order.SubAcctNo = 3;
    order.UserOrderLocalID = 123456;
    order.Volume = 10;
    order.Price = 0.1234;
    return order;
}

// Times the full package path for one order. Each iteration reuses a single package with a new
// request ID, streams the order into the space AddField reserves, and finishes the package. It
// then validates the package and walks its records, decoding each one back into a second struct.
void BM_PackagePath(benchmark::State& state) {
    const CFieldDescribe& describe = FtdDescribe<CFTDKorvReqOrderInsertField>();
    const unsigned short streamSize = static_cast<unsigned short>(describe.GetStreamSize());
    CFTDKorvReqOrderInsertField order = SampleOrder();
    CFTDKorvReqOrderInsertField back;
    CFTDCPackage pkg;
    // The package is set up once, outside the timed loop, and PreparePackage resets it on each
    // iteration.
    pkg.ConstructAllocate(4000, 1000);
    int requestId = 0;
    for (auto _ : state) {
        pkg.PreparePackage(0x5018, 'L');
        pkg.SetRequestID(++requestId);
        describe.StructToStream(&order, pkg.AddField(describe.GetFieldID(), streamSize), false);
        pkg.MakePackage();
        // ClobberMemory makes the encoded bytes count as written, so the validate and decode below
        // cannot be folded into the encode.
        benchmark::ClobberMemory();

        int length = pkg.ValidPackage();
        benchmark::DoNotOptimize(length);
        // The walk starts past the FTDCHLEN-byte header and stops at GetTail; with the single
        // record added above, Retrieve runs once per iteration.
        CFieldIterator it(pkg.Address() + FTDCHLEN, pkg.GetTail(), &describe, false);
        for (const char* p = it.GetCurrent(); p != nullptr; p = it.Next()) {
            it.Retrieve(&back);
        }
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_PackagePath);

// The package path in its two parts, to show where its time goes: the record codec alone, and the
// package work alone around an untouched record.
void BM_CodecOnly(benchmark::State& state) {
    const CFieldDescribe& describe = FtdDescribe<CFTDKorvReqOrderInsertField>();
    CFTDKorvReqOrderInsertField order = SampleOrder();
    CFTDKorvReqOrderInsertField back;
    char wire[256];
    for (auto _ : state) {
        describe.StructToStream(&order, wire, false);
        benchmark::ClobberMemory();
        // 86 is the record's stream length, the same body size the hand codec writes.
        describe.StreamToStruct(&back, wire, 86, false);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_CodecOnly);

// Does the same framing, validation and record walk as BM_PackagePath, but leaves the reserved
// record bytes untouched and skips Retrieve. Subtracting this time from the package path's leaves
// roughly the cost of the codec.
void BM_PackageNoCodec(benchmark::State& state) {
    const CFieldDescribe& describe = FtdDescribe<CFTDKorvReqOrderInsertField>();
    const unsigned short streamSize = static_cast<unsigned short>(describe.GetStreamSize());
    CFTDCPackage pkg;
    pkg.ConstructAllocate(4000, 1000);
    int requestId = 0;
    for (auto _ : state) {
        pkg.PreparePackage(0x5018, 'L');
        pkg.SetRequestID(++requestId);
        char* p = pkg.AddField(describe.GetFieldID(), streamSize);
        benchmark::DoNotOptimize(p);
        pkg.MakePackage();
        benchmark::ClobberMemory();
        int length = pkg.ValidPackage();
        benchmark::DoNotOptimize(length);
        CFieldIterator it(pkg.Address() + FTDCHLEN, pkg.GetTail(), &describe, false);
        for (const char* q = it.GetCurrent(); q != nullptr; q = it.Next()) {
            benchmark::DoNotOptimize(q);
        }
    }
}
BENCHMARK(BM_PackageNoCodec);

// The hand-written codec: fixed offsets, memcpy and byte swaps, the same checks on the way in.
void PutU16(unsigned char* p, uint16_t v) {
    // __builtin_bswap swaps on every host, so these helpers produce big-endian bytes only on a
    // little-endian host. On x86, PutU16(p, 0x3017) writes 0x30 and then 0x17.
    v = __builtin_bswap16(v);
    memcpy(p, &v, 2);
}
void PutU32(unsigned char* p, uint32_t v) {
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
void PutF64(unsigned char* p, double d) {
    uint64_t v;
    memcpy(&v, &d, 8);
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}
uint16_t GetU16(const unsigned char* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}
uint32_t GetU32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
double GetF64(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
    double d;
    memcpy(&d, &v, 8);
    return d;
}
template <size_t N>
void GetText(char (&to)[N], const unsigned char* p) {
    // Copies all N bytes and then forces the last one to NUL, so the text is terminated even when
    // the wire fills the whole field.
    memcpy(to, p, N);
    to[N - 1] = '\0';
}

// Writes a 32-byte zeroed header with the marker bytes that Decode checks, chain 'L' at byte 3,
// the TID at byte 8 and the request ID at byte 16. It follows with a 4-byte record header (ID
// 0x3017, length 86) and the body at fixed offsets: 33+19+1+11+1+1+4+4+4+8 = 86 bytes.
int Encode(const CFTDKorvReqOrderInsertField& o, int requestId, unsigned char* out) {
    memset(out, 0, 32);
    out[0] = 10;
    out[2] = 32;
    out[3] = 'L';
    PutU32(out + 8, 0x5018);
    PutU32(out + 16, static_cast<uint32_t>(requestId));
    unsigned char* f = out + 32;
    PutU16(f, 0x3017);
    PutU16(f + 2, 86);
    unsigned char* p = f + 4;
    memcpy(p, o.UserCustom, 33);
    memcpy(p + 33, o.InvestorID, 19);
    p[52] = static_cast<unsigned char>(o.ExchangeID);
    memcpy(p + 53, o.StockCode, 11);
    p[64] = static_cast<unsigned char>(o.OrderType);
    p[65] = static_cast<unsigned char>(o.PriceType);
    PutU32(p + 66, static_cast<uint32_t>(o.SubAcctNo));
    PutU32(p + 70, static_cast<uint32_t>(o.UserOrderLocalID));
    PutU32(p + 74, static_cast<uint32_t>(o.Volume));
    PutF64(p + 78, o.Price);
    // The content length is written last and covers the record header plus the body, 4 + 86 = 90,
    // which makes the returned total 32 + 90 = 122.
    PutU16(out + 4, 4 + 86);
    return 32 + 4 + 86;
}

bool Decode(const unsigned char* in, int length, CFTDKorvReqOrderInsertField& o) {
    // The stated content length must equal what follows the header exactly. With Encode's output,
    // 122 - 32 = 90 passes.
    if (length < 32 || in[0] != 10 || in[2] != 32 || GetU16(in + 4) != length - 32) {
        return false;
    }
    const unsigned char* f = in + 32;
    // The record ID must match and at least 90 bytes must follow the header. A record length field
    // larger than 86 is accepted, but only its first 86 bytes are read.
    if (length - 32 < 4 + 86 || GetU16(f) != 0x3017 || GetU16(f + 2) < 86) {
        return false;
    }
    const unsigned char* p = f + 4;
    GetText(o.UserCustom, p);
    GetText(o.InvestorID, p + 33);
    o.ExchangeID = static_cast<char>(p[52]);
    GetText(o.StockCode, p + 53);
    o.OrderType = static_cast<char>(p[64]);
    o.PriceType = static_cast<char>(p[65]);
    o.SubAcctNo = static_cast<int>(GetU32(p + 66));
    o.UserOrderLocalID = static_cast<int>(GetU32(p + 70));
    o.Volume = static_cast<int>(GetU32(p + 74));
    o.Price = GetF64(p + 78);
    return true;
}

// The hand-codec counterpart of BM_PackagePath, with the same new request ID per iteration, the
// same clobber between encode and decode, and the same decoded struct kept alive.
void BM_HandCodec(benchmark::State& state) {
    CFTDKorvReqOrderInsertField order = SampleOrder();
    CFTDKorvReqOrderInsertField back;
    unsigned char buffer[256];
    int requestId = 0;
    for (auto _ : state) {
        int length = Encode(order, ++requestId, buffer);
        benchmark::ClobberMemory();
        bool ok = Decode(buffer, length, back);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_HandCodec);

// Both paths must agree on the bytes, or the ratio means nothing.
bool SameBytes() {
    // Builds one package exactly as BM_PackagePath does, with request ID 1, and requires Encode to
    // match it byte for byte, including the 122-byte length.
    const CFieldDescribe& describe = FtdDescribe<CFTDKorvReqOrderInsertField>();
    CFTDKorvReqOrderInsertField order = SampleOrder();
    CFTDCPackage pkg;
    pkg.ConstructAllocate(4000, 1000);
    pkg.PreparePackage(0x5018, 'L');
    pkg.SetRequestID(1);
    describe.StructToStream(
        &order,
        pkg.AddField(describe.GetFieldID(), static_cast<unsigned short>(describe.GetStreamSize())),
        false);
    pkg.MakePackage();
    unsigned char hand[256];
    int length = Encode(order, 1, hand);
    return length == pkg.Length() && memcmp(hand, pkg.Address(), static_cast<size_t>(length)) == 0;
}

// Keeps the time per iteration of each benchmark for the ratio line.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Called by the library with each batch of runs. Entries are keyed by function name, so
    // repetitions of one benchmark share a key.
    void ReportRuns(const std::vector<Run>& runs) override {
        // CPU time, steadier than wall time on a shared machine: the median of repetitions when
        // there are some, else the fastest run.
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            double t = run.GetAdjustedCPUTime();
            // A median aggregate overwrites any earlier one, and Time prefers it over the fastest
            // single run.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_medians[name] = t;
            } else if (run.run_type == Run::RT_Iteration &&
                       (m_times.count(name) == 0 || t < m_times[name])) {
                m_times[name] = t;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns 0 for a benchmark that did not run, for example one removed by a filter; main then
    // skips the ratio line.
    double Time(const std::string& name) const {
        auto it = m_medians.find(name);
        if (it != m_medians.end()) {
            return it->second;
        }
        it = m_times.find(name);
        return it != m_times.end() ? it->second : 0.0;
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_medians;
};

} // namespace

int main(int argc, char** argv) {
    // The check runs before any timing, so disagreeing paths exit with status 1 without producing
    // figures.
    if (!SameBytes()) {
        fprintf(stderr, "the package path and the hand codec disagree on the bytes\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratio line compares the package path with the hand codec: for example, 150 ns against
    // 100 ns gives 1.50, equal to the target.
    double package = reporter.Time("BM_PackagePath");
    double hand = reporter.Time("BM_HandCodec");
    if (package > 0 && hand > 0) {
        printf("package path %.1f ns, hand codec %.1f ns, ratio %.2f (target 1.50)\n", package, hand,
               package / hand);
    }
    benchmark::Shutdown();
    return 0;
}
