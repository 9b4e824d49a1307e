/*
 * Writes bytes as lower-case hex text with a terminator, taking the length either from the caller
 * or from strlen.
 */
#include "korvuserapi/HexEncoder.h"

#include <cstring>

namespace {
int LengthOf(const void* input, int inputLength) {
    if (inputLength >= 0) {
        return inputLength;
    }
    // A negative length measures input up to its terminator, and a null input counts as zero
    // bytes.
    return input != nullptr ? static_cast<int>(strlen(static_cast<const char*>(input))) : 0;
}
} // namespace

bool CHexEncoder::Encode(char* output, int outputSize, const void* input, int inputLength) {
    static const char kDigits[] = "0123456789abcdef";
    const int length = LengthOf(input, inputLength);
    // Three bytes need an outputSize of at least 7, since 6 >= 6 fails. A null input with length 0
    // passes and writes only the terminator.
    if (output == nullptr || (length > 0 && input == nullptr) || 2 * length >= outputSize) {
        return false;
    }
    const unsigned char* in = static_cast<const unsigned char*>(input);
    for (int i = 0; i < length; ++i) {
        // The high nibble comes first, so byte 0x3A becomes "3a".
        output[2 * i] = kDigits[in[i] >> 4];
        output[2 * i + 1] = kDigits[in[i] & 0x0f];
    }
    output[2 * length] = '\0';
    return true;
}

int CHexEncoder::GetEncodedLength(const void* input, int inputLength) {
    return 2 * LengthOf(input, inputLength) + 1;
}
