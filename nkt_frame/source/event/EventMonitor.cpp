#include "event/EventMonitor.h"

#include <cstdarg>
#include <cstdio>

namespace varno_nkt {

namespace {
TMonitorSettings g_settings = {nullptr, 0, false};
} // namespace

TMonitorSettings& MonitorSettings() { return g_settings; }

CEventMonitor& CEventMonitor::Instance() {
    // Stateless: the settings live in constant-initialised storage.
    static CEventMonitor monitor;
    return monitor;
}

const char* CEventMonitor::LevelName(int level) {
    static const char* const names[] = {"LOG_NONE", "LOG_EMERGENCY", "LOG_CRITICAL", "LOG_ERROR",
                                        "LOG_WARNING", "LOG_INFO", "LOG_DEBUG"};
    if (level < 0 || level > LOG_DEBUG) {
        return "";
    }
    return names[level];
}

void CEventMonitor::Report(int level, const char* eventName, const char* format, ...) {
    const TMonitorSettings& s = g_settings;
    if (s.sink == nullptr || level > s.threshold) {
        return;
    }
    char buffer[REPORT_BUFFER_SIZE];
    int used = s.levelLessPrefix ? snprintf(buffer, sizeof buffer, "%s ", eventName)
                                 : snprintf(buffer, sizeof buffer, "%s %d ", eventName, level);
    if (used < 0) {
        used = 0;
    }
    if (used < static_cast<int>(sizeof buffer) - 1) {
        va_list args;
        va_start(args, format);
        vsnprintf(buffer + used, sizeof buffer - used, format, args);
        va_end(args);
    }
    s.sink->Write("event", level, buffer, false);
}

} // namespace varno_nkt
