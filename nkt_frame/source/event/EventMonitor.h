// The process-wide event monitor: every component reports through it; without a sink, reports vanish.
#pragma once

namespace varno_nkt {

enum {
    LOG_NONE = 0,
    LOG_EMERGENCY = 1,
    LOG_CRITICAL = 2,
    LOG_ERROR = 3,
    LOG_WARNING = 4,
    LOG_INFO = 5,
    LOG_DEBUG = 6,
};

// Receives finished reports. The libraries never install one; tests may.
class CMonitorSink {
public:
    virtual ~CMonitorSink() = default;
    virtual void Write(const char* category, int level, const char* text, bool flag) = 0;
};

// Process-wide monitor settings. Plain globals with constant initialisation, so the monitor works
// before any static constructor has run.
struct TMonitorSettings {
    CMonitorSink* sink;
    int threshold;
    bool levelLessPrefix;
};
TMonitorSettings& MonitorSettings();

class CEventMonitor {
public:
    // The one monitor of the process. Usable at any point of load and exit.
    static CEventMonitor& Instance();

    void Report(int level, const char* eventName, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static const char* LevelName(int level);

    enum { REPORT_BUFFER_SIZE = 4096 };
};

} // namespace varno_nkt
