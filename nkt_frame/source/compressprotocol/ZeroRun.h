// The zero-run code: runs of up to 15 zero bytes become one byte 0xE1..0xEF, bytes 0xE0..0xEF are
// escaped by 0xE0, every other byte stands for itself. Suits records padded with zero bytes.
#pragma once

namespace varno_nkt {

enum {
    ZERO_RUN_OK = 0,
    ZERO_RUN_NO_ROOM = -1,     // the output does not fit its capacity
    ZERO_RUN_MALFORMED = -2,   // an escape byte with nothing behind it
};

// Encodes input into output; ZERO_RUN_NO_ROOM when capacity bytes are not enough, and nothing
// past output + capacity is ever written.
int ZeroRunCompress(const char* input, int inputLength, char* output, int capacity,
                    int* outputLength);

// Decodes input into output. It wants room for the longest step (15 bytes) before every step,
// so it gives up with ZERO_RUN_NO_ROOM once less is left, even if the rest would have fit.
int ZeroRunExpand(const char* input, int inputLength, char* output, int capacity,
                  int* outputLength);

} // namespace varno_nkt
