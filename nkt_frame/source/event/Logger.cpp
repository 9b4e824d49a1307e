/*
 * Keeps the process-wide current logger in an atomic pointer, gives the standard-output logger an
 * Output that passes its arguments to VPrintLine while holding its own critical section, and
 * builds log lines stamped with local time, written either to a FILE or into a bounded buffer.
 * RenewLoggerInForkChild installs a fresh standard logger in a fork child.
 */
#include "event/Logger.h"

#include "event/PrintedTexts.h"
#include "platform/Clock.h"
#include "platform/ForkRenewal.h"

#include <atomic>
#include <ctime>

namespace varno_nkt {

namespace {

constexpr char kLogTimeFormat[] = "%b %d %H:%M:%S";
constexpr char kLogLineFormat[] = "%s %s %s %d[%d]: %s %s\n";

// The release store in SetCurrentLogger pairs with the acquire load in CurrentLogger, so a thread
// that reads the pointer also sees the logger's construction.
std::atomic<CLogger*> g_currentLogger{nullptr};

// A null host, program, category or message prints as an empty field rather than going to %s.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// An empty stamp when the wall time cannot be represented.
void LogTime(char (&stamp)[32]) {
    struct tm local = {};
    stamp[0] = '\0';
    if (CClock::LocalTime(CClock::WallSeconds(), local)) {
        // The stamp "Mon dd hh:mm:ss" is 15 characters, well inside the 32 bytes.
        strftime(stamp, sizeof stamp, kLogTimeFormat, &local);
    }
}

} // namespace

void CStdLogger::Output(const char* format, ...) {
    CCriticalSectionGuard hold(m_section);
    va_list args;
    va_start(args, format);
    VPrintLine(format, args);
    va_end(args);
}

CLogger* CurrentLogger() { return g_currentLogger.load(std::memory_order_acquire); }

void SetCurrentLogger(CLogger* logger) { g_currentLogger.store(logger, std::memory_order_release); }

void RenewLoggerInForkChild() {
    CLogger* current = CurrentLogger();
    if (dynamic_cast<CStdLogger*>(current) != nullptr) {
        // The old logger is handed to KeepForLife, not deleted.
        KeepForLife(current);
        SetCurrentLogger(new CStdLogger);
    }
}

int WriteLogLine(FILE* file, const char* host, const char* program, int level, int pid,
                 const char* category, const char* message) {
    if (file == nullptr) {
        return -1;
    }
    char stamp[32];
    LogTime(stamp);
    return fprintf(file, kLogLineFormat, stamp, Text(host), Text(program), level, pid,
                   Text(category), Text(message));
}

int FormatLogLine(char* buffer, size_t size, const char* host, const char* program, int level,
                  int pid, const char* category, const char* message) {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    char stamp[32];
    LogTime(stamp);
    int wanted = snprintf(buffer, size, kLogLineFormat, stamp, Text(host), Text(program), level, pid,
                          Text(category), Text(message));
    // On a formatting error the buffer is left as an empty string.
    if (wanted < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // snprintf reports the full length wanted, so a cut line returns what actually landed: for
    // size 10 and wanted 25 it returns 9, and for wanted 5 it returns 5.
    return static_cast<size_t>(wanted) < size ? wanted : static_cast<int>(size - 1);
}

} // namespace varno_nkt
