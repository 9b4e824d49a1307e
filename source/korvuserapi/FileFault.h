// The fault line of a file the engine keeps (a counter file, the resume file, a log): printed once,
// and again only after the file has taken what it was given since.
#pragma once

#include "event/Fault.h"

namespace varno_nkt {

class CFileFault {
public:
    // True the first time the fault is met since the file last took what it was given: the caller
    // prints its line then.
    bool FirstTelling() {
        const bool first = !m_bTold;
        m_bTold = true;
        return first;
    }
    void Mended() { m_bTold = false; }

private:
    bool m_bTold = false;
};

} // namespace varno_nkt

// A file's runtime-error line, once until the file is mended; with the line and file of the check.
#define KORV_TELL_FILE_FAULT(fault, message)                                                       \
    do {                                                                                           \
        if ((fault).FirstTelling()) {                                                              \
            NKT_RUNTIME_ERROR(message);                                                            \
        }                                                                                          \
    } while (0)
