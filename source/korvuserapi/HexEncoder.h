// Lower-case hexadecimal text of bytes, high nibble first, as the login digest is sent.
#pragma once

class CHexEncoder {
public:
    virtual ~CHexEncoder() = default;
    // False, writing nothing, when twice the input length does not fit below outputSize;
    // otherwise two digits per byte and a terminator. inputLength -1: input is zero-terminated.
    virtual bool Encode(char* output, int outputSize, const void* input, int inputLength);
    // Twice the length plus 1 for the terminator.
    virtual int GetEncodedLength(const void* input, int inputLength);
};
