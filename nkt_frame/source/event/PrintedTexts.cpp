#include "event/PrintedTexts.h"

#include <cstdarg>
#include <cstdio>

namespace varno_nkt {

void PrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintLine(format, args);
    va_end(args);
}

void VPrintLine(const char* format, va_list args) {
    vprintf(format, args);
    fflush(stdout);
}

} // namespace varno_nkt
