#include "event/PrintedTexts.h"

#include <cstdarg>
#include <cstdio>

namespace varno_nkt {

void PrintLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

} // namespace varno_nkt
