/*
 * Encodes and decodes the zero-run code byte by byte. Each function keeps a read index into the
 * input and a write index into the output, and stops at the first step that would not fit.
 */
#include "compressprotocol/ZeroRun.h"

#include <cstring>

namespace varno_nkt {

namespace {

constexpr unsigned char kEscape = 0xE0;
constexpr unsigned char kCodeLast = 0xEF;
constexpr int kLongestRun = 15;

bool IsCodeByte(unsigned char b) { return b >= kEscape && b <= kCodeLast; }

} // namespace

int ZeroRunCompress(const char* input, int inputLength, char* output, int capacity,
                    int* outputLength) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(input);
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    int i = 0;
    int j = 0;
    *outputLength = 0;
    while (i < inputLength) {
        unsigned char b = in[i];
        if (IsCodeByte(b)) {
            // A code byte goes out as the escape plus itself, two bytes: 0xE5 becomes 0xE0 0xE5.
            if (capacity - j < 2) {
                return ZERO_RUN_NO_ROOM;
            }
            out[j++] = kEscape;
            out[j++] = b;
            i++;
            continue;
        }
        // One byte is enough for a plain byte or for a whole run.
        if (capacity - j < 1) {
            return ZERO_RUN_NO_ROOM;
        }
        if (b != 0) {
            out[j++] = b;
            i++;
            continue;
        }
        // Counts the run, capped at 15: 20 zero bytes give 0xEF for 15, then 0xE5 for 5.
        int run = 1;
        while (run < kLongestRun && i + run < inputLength && in[i + run] == 0) {
            run++;
        }
        out[j++] = static_cast<unsigned char>(kEscape + run);
        i += run;
    }
    *outputLength = j;
    return ZERO_RUN_OK;
}

int ZeroRunExpand(const char* input, int inputLength, char* output, int capacity,
                  int* outputLength) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(input);
    int pos = 0;
    int out = 0;
    *outputLength = 0;
    while (pos < inputLength) {
        // One step writes at most 15 bytes.
        if (out + kLongestRun >= capacity) {
            return ZERO_RUN_NO_ROOM;
        }
        unsigned char b = in[pos];
        // An escape takes the next byte literally, even a code byte.
        if (b == kEscape) {
            if (pos + 1 >= inputLength) {
                return ZERO_RUN_MALFORMED;
            }
            output[out++] = static_cast<char>(in[pos + 1]);
            pos += 2;
        } else if (IsCodeByte(b)) {
            int run = b - kEscape;
            memset(output + out, 0, static_cast<size_t>(run));
            out += run;
            pos++;
        } else {
            output[out++] = static_cast<char>(b);
            pos++;
        }
    }
    *outputLength = out;
    return ZERO_RUN_OK;
}

} // namespace varno_nkt
