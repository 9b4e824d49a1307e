// Log writers: the interface, the standard-output logger, the process-wide current logger, and
// the two formatters of a log line.
#pragma once

#include "event/Mutex.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace varno_nkt {

class CLogger {
public:
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual ~CLogger() = default;
};

// Writes each output whole to standard output and flushes it.
class CStdLogger : public CLogger {
public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    CCriticalSection m_section;
};

// Set at load to the standard-output logger; nothing of the system logs through it.
CLogger* CurrentLogger();
void SetCurrentLogger(CLogger* logger);
// In a fork child: the standard-output logger is replaced by a fresh one, for a thread of the
// parent may have held its critical section; a logger set by anyone else is left as it is.
void RenewLoggerInForkChild();

// One log line: the local time as "Mon dd hh:mm:ss", then host, program, level[pid]: category
// message. Both return the characters written (the buffer form: those that fit, always ended
// by a terminator when size is not 0), or -1.
int WriteLogLine(FILE* file, const char* host, const char* program, int level, int pid,
                 const char* category, const char* message);
int FormatLogLine(char* buffer, size_t size, const char* host, const char* program, int level,
                  int pid, const char* category, const char* message);

} // namespace varno_nkt
