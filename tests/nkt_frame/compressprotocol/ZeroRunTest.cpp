/*
 * Drives both directions of the zero-run codec through one signature: input, input length, output,
 * capacity, out-length, and a status result. The vectors show the encoding. A run of one to
 * fifteen zeros becomes one code byte, 0xE1 to 0xEF. Any byte from 0xE0 to 0xEF is escaped by a
 * leading 0xE0. Every other byte is copied. Each call writes into a guarded buffer, so any byte
 * stored past the capacity fails the test.
 */
#include "compressprotocol/ZeroRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno_nkt;

namespace {

using Bytes = std::vector<unsigned char>;

typedef int (*TCodec)(const char*, int, char*, int, int*);

// Runs one direction of the codec into a guarded buffer: nothing may be written past capacity.
Bytes Run(TCodec codec, const Bytes& in, int capacity, int* result) {
    // Sixteen 0xAA guard bytes lie beyond the capacity. The codec is told only the capacity, so
    // any change to them is an overrun.
    Bytes out(static_cast<size_t>(capacity) + 16, 0xAA);
    int length = -1;
    *result = codec(reinterpret_cast<const char*>(in.data()), static_cast<int>(in.size()),
                    reinterpret_cast<char*>(out.data()), capacity, &length);
    for (size_t k = static_cast<size_t>(capacity); k < out.size(); ++k) {
        EXPECT_EQ(out[k], 0xAA) << "byte " << k << " written past the capacity";
    }
    // On failure the returned bytes are empty, so callers check only the status.
    out.resize(*result == ZERO_RUN_OK ? static_cast<size_t>(length) : 0);
    return out;
}

Bytes Compress(const Bytes& in, int capacity, int* result) {
    return Run(ZeroRunCompress, in, capacity, result);
}

Bytes Expand(const Bytes& in, int capacity, int* result) {
    return Run(ZeroRunExpand, in, capacity, result);
}

struct TVector {
    const char* name;
    Bytes plain;
    Bytes encoded;
};

Bytes Zeros(size_t n) { return Bytes(n, 0); }

} // namespace

TEST(ZeroRunTest, KnownVectorsBothWays) {
    Bytes allCodes;
    Bytes allCodesEncoded;
    // All sixteen bytes of the range, the escape 0xE0 included, encode as 0xE0 followed by the
    // byte itself.
    for (int b = 0xE0; b <= 0xEF; ++b) {
        allCodes.push_back(static_cast<unsigned char>(b));
        allCodesEncoded.push_back(0xE0);
        allCodesEncoded.push_back(static_cast<unsigned char>(b));
    }
    const std::vector<TVector> vectors = {
        {"zero run before a letter", {0x00, 0x00, 0x00, 0x41}, {0xE3, 0x41}},
        {"escaped code byte", {0xE5}, {0xE0, 0xE5}},
        {"sixteen zeros split at fifteen", Zeros(16), {0xEF, 0xE1}},
        {"plain text", {'a', 'b', 'c'}, {'a', 'b', 'c'}},
        {"escape byte itself", {0xE0}, {0xE0, 0xE0}},
        {"single zero", {0x00}, {0xE1}},
        {"fifteen zeros", Zeros(15), {0xEF}},
        {"thirty zeros", Zeros(30), {0xEF, 0xEF}},
        {"run at the end", {0x41, 0x00, 0x00}, {0x41, 0xE2}},
        {"bytes next to the code range", {0xDF, 0xF0, 0xFF}, {0xDF, 0xF0, 0xFF}},
        {"every code byte", allCodes, allCodesEncoded},
        {"empty", {}, {}},
    };
    for (const TVector& v : vectors) {
        SCOPED_TRACE(v.name);
        int result = 1;
        // A capacity of 64 is enough for every vector; the largest is the 32-byte encoding of
        // every code byte.
        EXPECT_EQ(Compress(v.plain, 64, &result), v.encoded);
        EXPECT_EQ(result, ZERO_RUN_OK);
        EXPECT_EQ(Expand(v.encoded, 64, &result), v.plain);
        EXPECT_EQ(result, ZERO_RUN_OK);
    }
}

TEST(ZeroRunTest, RecordPaddedWithZerosRoundTrips) {
    Bytes record(600, 0);
    for (size_t k = 0; k < record.size(); k += 37) {
        // k % 48 cycles the marker bytes from 0xD0 to 0xFF, so some fall in 0xE0 to 0xEF and need
        // escapes. The zeros between them still shrink the record overall.
        record[k] = static_cast<unsigned char>(0xD0 + k % 48);  // some inside the code range
    }
    int result = 1;
    Bytes encoded = Compress(record, 8192, &result);
    ASSERT_EQ(result, ZERO_RUN_OK);
    EXPECT_LT(encoded.size(), record.size());
    EXPECT_EQ(Expand(encoded, 8192, &result), record);
    EXPECT_EQ(result, ZERO_RUN_OK);
}

TEST(ZeroRunTest, MalformedOrTooLargeInputIsRefusedWithinBounds) {
    struct TCase {
        const char* name;
        Bytes encoded;
        int capacity;
        int expected;
    };
    // The capacity-76 cases trace the room check. Before the fifth run, 60 bytes are written and
    // 16 are free, so it writes 75. A sixth run would start with 1 free and is refused. One
    // hundred runs would need 1500 bytes against 1024.
    const std::vector<TCase> cases = {
        {"trailing escape", {0x41, 0xE0}, 64, ZERO_RUN_MALFORMED},
        {"lone escape", {0xE0}, 64, ZERO_RUN_MALFORMED},
        // 15 free bytes are wanted before each step, also when the step writes one.
        {"capacity of fifteen", {0x41}, 15, ZERO_RUN_NO_ROOM},
        {"capacity of sixteen", {0x41}, 16, ZERO_RUN_OK},
        {"runs beyond the capacity", Bytes(100, 0xEF), 1024, ZERO_RUN_NO_ROOM},
        {"runs filling the capacity", Bytes(5, 0xEF), 76, ZERO_RUN_OK},
        {"runs one step too many", Bytes(6, 0xEF), 76, ZERO_RUN_NO_ROOM},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 1;
        Expand(c.encoded, c.capacity, &result);
        EXPECT_EQ(result, c.expected);
    }
}

// Unlike the expander, the compressor needs only exact room. It fails as soon as a byte, or both
// bytes of an escape, do not fit, and empty input succeeds with zero capacity.
TEST(ZeroRunTest, CompressorWithoutRoomStopsAtItsCapacity) {
    struct TCase {
        const char* name;
        Bytes plain;
        int capacity;
        int expected;
    };
    const std::vector<TCase> cases = {
        {"exact fit", {'a', 'b', 'c'}, 3, ZERO_RUN_OK},
        {"one byte short", {'a', 'b', 'c'}, 2, ZERO_RUN_NO_ROOM},
        // An escaped byte needs both its bytes.
        {"half an escape", {'a', 0xE7}, 2, ZERO_RUN_NO_ROOM},
        {"whole escape", {'a', 0xE7}, 3, ZERO_RUN_OK},
        {"zero capacity", {0x00}, 0, ZERO_RUN_NO_ROOM},
        {"empty input, zero capacity", {}, 0, ZERO_RUN_OK},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        int result = 1;
        Compress(c.plain, c.capacity, &result);
        EXPECT_EQ(result, c.expected);
    }
}
