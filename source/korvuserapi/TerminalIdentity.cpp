/*
 * Fills caller buffers with the hardware address behind a local IPv4 address and the first disk
 * serial, both taken from the given identity source.
 */
#include "korvuserapi/TerminalIdentity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxSerial = 20;

} // namespace

const char* SkipBlanks(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    while (*text == ' ') {
        ++text;
    }
    return text;
}

int MacAddressOfLocalAddress(const char* localAddress, char* output, size_t outputSize,
                             varno_deep_supervise::CIdentitySource& source) {
    // Thirteen bytes hold twelve hex digits and the terminator; a smaller buffer is left
    // untouched.
    if (output == nullptr || outputSize < 13) {
        return 0;
    }
    output[0] = '\0';
    unsigned char mac[6];
    if (localAddress == nullptr || !source.MacOfAddress(localAddress, mac)) {
        return 0;
    }
    return snprintf(output, outputSize, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2],
                    mac[3], mac[4], mac[5]);
}

int FirstDiskSerialNumber(char* output, size_t outputSize,
                          varno_deep_supervise::CIdentitySource& source) {
    if (output == nullptr || outputSize == 0) {
        return -1;
    }
    const std::string serial = source.FirstDiskSerial();
    // Only the first line counts, and only spaces are skipped. For "  ABC\r\nX" the text is "ABC".
    // An empty or all-space line returns -1.
    const std::string line = serial.substr(0, serial.find_first_of("\r\n"));
    const char* text = SkipBlanks(line.c_str());
    if (*text == '\0') {
        return -1;
    }
    // With outputSize 1 the length is 0: an empty string is written and 0 returned.
    size_t length = std::min({strlen(text), kMaxSerial, outputSize - 1});
    memcpy(output, text, length);
    output[length] = '\0';
    return static_cast<int>(length);
}
