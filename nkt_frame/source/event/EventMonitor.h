// The process-wide event monitor: every component reports through it; without a sink, reports vanish.
#pragma once

#include "event/MonitorIndex.h"

#include <string>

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

class CEventMonitor : public CMonitorIndex {
public:
    enum { REPORT_BUFFER_SIZE = 4096, LEVEL_COUNT = LOG_DEBUG + 1 };

    // Configuration texts, kept but not read; the system passes three empty ones.
    CEventMonitor(const char* text1, const char* text2, const char* text3);

    // The one monitor of the process, made on first use and never destroyed, so it serves from
    // the first static constructor of the load to the last moment of the process.
    static CEventMonitor& Instance();

    // Reads only the process-wide settings, so any thread may call it at any time.
    void Report(int level, const char* eventName, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static const char* LevelName(int level);

    // The monitor looks at nothing.
    void Monitor(CEventMonitor* monitor) override;

    const char* GetLevelName(int level) const;

private:
    std::string m_texts[3];
    const char* m_levelNames[LEVEL_COUNT];
};

} // namespace varno_nkt
