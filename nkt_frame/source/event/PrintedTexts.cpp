/*
 * Puts printf-style lines on the output queue and turns outside text into one printable line: each
 * control byte becomes an escape, every other byte passes unchanged.
 */
#include "event/PrintedTexts.h"

#include "event/OutputQueue.h"

#include <cstdarg>
#include <cstring>

namespace varno_nkt {

void PrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintLine(format, args);
    va_end(args);
}

// The argument list goes straight to the queue singleton's Print, which does the formatting.
void VPrintLine(const char* format, va_list args) { COutputQueue::Instance().Print(format, args); }

std::string Printable(const char* text, size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    if (text == nullptr) {
        return out;
    }
    // Length is only a lower bound: each escaped byte adds one or three more characters.
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Comparing as unsigned lets GBK and UTF-8 bytes from 0x80 up pass. A byte such as 0x1b
        // falls to the last branch and gives "\x1b" from kHex[1] and kHex[0xb].
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
    return out;
}

std::string Printable(const char* text) {
    // Null goes through with length 0 and comes back empty from the pointer test.
    return Printable(text, text != nullptr ? strlen(text) : 0);
}

std::string Printable(const std::string& text) {
    return Printable(text.data(), text.size());
}

} // namespace varno_nkt
